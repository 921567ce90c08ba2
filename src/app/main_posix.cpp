// The entry on POSIX: hands the arguments to the program and returns its
// status.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "display_text.h"
#include "program.h"
#include "retry.h"

namespace {

bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = RetryOnInterrupt([&] { return ::write(fd, text.data(), text.size()); });
    if (written <= 0) return false;
    text.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

// A descriptor 0, 1 or 2 that the process was started without would be the
// next file opened, and what the program writes as its output or errors
// would go there: into the X server's socket, or into the record. Each is
// opened on /dev/null instead. False when that cannot be done.
bool OpenStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free number: this one, since those below it are open.
    const int opened = ::open("/dev/null", O_RDWR | O_NOCTTY);
    if (opened != fd) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (!OpenStandardDescriptors()) return 1;
  // Under a file-size limit the record's write then fails with EFBIG, and
  // the run undoes the switch as for a full disk, instead of being killed
  // half-way with the chosen skin in use and the old record.
  // A valid signal and handler: signal cannot fail.
  static_cast<void>(::signal(SIGXFSZ, SIG_IGN));
  // Read before the dialogs' module may give Qt a UTF-8 locale of its own.
  OutputCharset();
  const ProgramOutput write{[](std::string_view text) { return WriteAll(STDOUT_FILENO, text); },
                            [](std::string_view text) { return WriteAll(STDERR_FILENO, text); }};
  try {
    return RunProgram(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc), write);
  } catch (const std::exception& error) {
    // The start folder, held at the start and entered again at the end, is
    // all that raises past the run: the folder was removed or locked meanwhile.
    write.errors(ErrorLine(error.what()));
    return 1;
  }
}
