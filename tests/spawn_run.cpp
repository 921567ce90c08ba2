#include "spawn_run.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

pid_t StartProgram(const Spawn& spawn) {
  std::vector<std::string> arguments{SwitcherBinary().string()};
  arguments.insert(arguments.end(), spawn.arguments.begin(), spawn.arguments.end());
  std::vector<std::string> environment = ChildEnvironment(spawn.environment);
  std::vector<char*> argv = NullTerminated(arguments), envp = NullTerminated(environment);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, spawn.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, spawn.errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!spawn.workingDirectory.empty()) posix_spawn_file_actions_addchdir_np(&actions, spawn.workingDirectory.c_str());
  pid_t process = -1;
  int failed = ::posix_spawn(&process, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return failed == 0 ? process : -1;
}

int WaitForProgram(pid_t process) {
  int status = 0;
  while (::waitpid(process, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int WaitForProgramMemory(pid_t process, long& peakKiB) {
  int status = 0;
  struct rusage usage {};
  while (::wait4(process, &status, 0, &usage) < 0) {
    if (errno != EINTR) return -1;
  }
  peakKiB = usage.ru_maxrss;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::optional<int> WaitForProgramOr(pid_t process, const std::function<bool()>& condition) {
  for (;;) {
    int status = 0;
    pid_t ended = ::waitpid(process, &status, WNOHANG);
    if (ended < 0 && errno != EINTR) return -1;
    if (ended == process) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (condition()) return std::nullopt;
    ::usleep(1000);
  }
}

bool WaitUntilStopped(pid_t process) {
  int status = 0;
  while (::waitpid(process, &status, WUNTRACED) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFSTOPPED(status);
}

RunResult RunProgram(const Spawn& spawn) {
  RunResult result;
  pid_t process = StartProgram(spawn);
  if (process < 0) return result;
  result.status = WaitForProgram(process);
  result.output = ReadFile(spawn.output);
  result.errors = ReadFile(spawn.errors);
  return result;
}

RunResult RunInGame(const fs::path& game, const std::vector<std::string>& arguments,
                    const std::vector<std::string>& environment) {
  return RunProgram({.workingDirectory = game,
                     .arguments = arguments,
                     .environment = environment,
                     .output = game.parent_path() / "output",
                     .errors = game.parent_path() / "errors"});
}
