// The entry on POSIX: hands the arguments to the program and returns its
// status.

#include <unistd.h>

#include <cerrno>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "program.h"

namespace {

bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    text.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const ProgramOutput write{[](std::string_view text) { return WriteAll(STDOUT_FILENO, text); },
                            [](std::string_view text) { return WriteAll(STDERR_FILENO, text); }};
  try {
    return RunProgram(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc), write);
  } catch (const std::exception& error) {
    // Only the return to the start folder escapes the run's own handler.
    write.errors("ruxo-skins: " + std::string(error.what()) + "\n");
    return 1;
  }
}
