// The POSIX side of the test support: temporary folders from mkdtemp, and
// the program run through fork and exec.

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <type_traits>

#include "test_support.h"

extern char** environ;

static_assert(std::is_same_v<uid_t, UserId>);

ScopedTempDir::ScopedTempDir() {
  std::string pattern = (fs::temp_directory_path() / "ruxo-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

namespace {

std::string DrainTwo(int outFd, int errFd, std::string& errors) {
  std::string output;
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  int open = 2;
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[4096];
      ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got <= 0) {
        fds[i].fd = -1;
        --open;
        continue;
      }
      (i == 0 ? output : errors).append(buffer, static_cast<size_t>(got));
    }
  }
  return output;
}

}  // namespace

RunResult RunSwitcher(const RunOptions& options, const std::vector<std::string>& arguments) {
  fs::path program = options.program.empty() ? SwitcherBinary() : options.program;
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    if (text.rfind("DISPLAY=", 0) == 0 || text.rfind("WAYLAND_DISPLAY=", 0) == 0) continue;
    // An entry the options give replaces the inherited one: the first of two
    // is the one a program sees.
    bool given = false;
    for (const std::string& setting : options.environment)
      given |= text.rfind(setting.substr(0, setting.find('=') + 1), 0) == 0;
    if (!given) environment.emplace_back(text);
  }
  environment.insert(environment.end(), options.environment.begin(), options.environment.end());

  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_t child = ::fork();
  if (child == 0) {
    int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    if (!options.workingDirectory.empty() && ::chdir(options.workingDirectory.c_str()) != 0) ::_exit(126);
    if (options.user) {
      gid_t group = static_cast<gid_t>(*options.user);
      if (::setgroups(0, nullptr) != 0 || ::setresgid(group, group, group) != 0 ||
          ::setresuid(*options.user, *options.user, *options.user) != 0)
        ::_exit(126);
    }
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  RunResult result;
  result.output = DrainTwo(out[0], err[0], result.errors);
  ::close(out[0]);
  ::close(err[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

std::optional<FileIdentity> IdentityOf(const fs::path& path) {
  struct stat status;
  if (::lstat(path.c_str(), &status) != 0) return std::nullopt;
  return FileIdentity{status.st_dev, status.st_ino, status.st_nlink};
}

bool RunningAsRoot() { return ::geteuid() == 0; }

void GiveTo(const fs::path& folder, UserId user) {
  fs::permissions(folder, fs::perms::all & ~(fs::perms::group_write | fs::perms::others_write));
  auto give = [user](const fs::path& path) {
    if (::lchown(path.c_str(), user, static_cast<gid_t>(user)) != 0)
      throw std::runtime_error("cannot give " + path.string() + " away");
  };
  give(folder);
  for (const auto& entry : fs::recursive_directory_iterator(folder)) give(entry.path());
}
