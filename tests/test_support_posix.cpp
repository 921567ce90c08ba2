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

std::vector<std::string> InheritedEnvironment() {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) entries.emplace_back(*entry);
  return entries;
}

bool SameEnvironmentName(std::string_view one, std::string_view other) { return one == other; }

namespace {

constexpr fs::perms kReachable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec;

// A run as another user cannot use the build tree where that user may not
// reach it (a clone under /root): it runs a copy of the program, with the
// dialog module where the program looks for it relative to itself, in a
// folder of its own under /tmp that anyone may read and search. One copy
// serves the whole test process.
class ReachableCopy {
 public:
  ReachableCopy() {
    const fs::path binary = SwitcherBinary(), module = RUXO_DIALOG_MODULE;
    const fs::path moduleFolder =
        (fs::path("bin") / module.parent_path().lexically_relative(binary.parent_path())).lexically_normal();
    if (moduleFolder.empty() || *moduleFolder.begin() == "..")
      throw std::runtime_error("the dialog module lies outside the copy: " + moduleFolder.string());
    program_ = folder_.Add(binary, fs::path("bin") / binary.filename());
    folder_.Add(module, moduleFolder / module.filename());
  }
  const fs::path& program() const { return program_; }

 private:
  ReachableFolder folder_;
  fs::path program_;
};

const fs::path& ProgramForOtherUsers() {
  static const ReachableCopy copy;
  return copy.program();
}

}  // namespace

ReachableFolder::ReachableFolder() {
  std::string pattern = "/tmp/ruxo-reachable-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  folder_ = pattern;
  fs::permissions(folder_, kReachable);
}

ReachableFolder::~ReachableFolder() {
  std::error_code ignored;
  fs::remove_all(folder_, ignored);
}

fs::path ReachableFolder::Add(const fs::path& file, const fs::path& relative) {
  const fs::path copy = folder_ / relative;
  fs::create_directories(copy.parent_path());
  fs::copy_file(file, copy, fs::copy_options::overwrite_existing);
  for (fs::path path = copy; path != folder_; path = path.parent_path()) fs::permissions(path, kReachable);
  return copy;
}

RunResult RunSwitcher(const RunOptions& options, const std::vector<std::string>& arguments) {
  fs::path program = options.program;
  if (program.empty()) program = options.user ? ProgramForOtherUsers() : SwitcherBinary();
  std::vector<std::string> environment = ChildEnvironment(options.environment);
  std::vector<std::string> argumentStrings{program.string()};
  argumentStrings.insert(argumentStrings.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv = NullTerminated(argumentStrings);
  std::vector<char*> envp = NullTerminated(environment);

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
