// The errors that stop a switch: what the operating-system layer could not
// do, and the cause of a failed switch in a player's words.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>

// What the operating-system layer refuses on its own, with no error of the
// system behind it. The layer gives the code; the words of the cause line
// are the run's, in RefusalCategory below.
enum class Refusal {
  kNotRegularFile = 1,  // a folder, FIFO, device or link where a file is read
  kSymbolicLink,        // a symbolic link where a file is read: never followed
  kFolderUnreachable,   // a rename's target folder could not be opened
  kNoName,              // a name no file can have: empty, or not encodable
};

template <>
struct std::is_error_code_enum<Refusal> : std::true_type {};

inline const std::error_category& RefusalCategory() {
  class Category : public std::error_category {
   public:
    const char* name() const noexcept override { return "ruxo-skins"; }
    std::string message(int value) const override {
      switch (static_cast<Refusal>(value)) {
        case Refusal::kNotRegularFile:
          return "not a regular file";
        case Refusal::kSymbolicLink:
          // Not ELOOP's "Too many levels of symbolic links", which would
          // mislead: one link is refused.
          return "a symbolic link, which is never followed";
        case Refusal::kFolderUnreachable:
          return "its folder cannot be reached";
        case Refusal::kNoName:
          return "no file can have this name";
      }
      return "refused";
    }
  };
  static const Category category;
  return category;
}

inline std::error_code make_error_code(Refusal refusal) { return {static_cast<int>(refusal), RefusalCategory()}; }

// Raised by the working-directory changes and the record operations. Its
// text is the cause of a failed switch, one line, for the player. The
// failure notice never shows it: the entry writes it to standard error
// after the notice.
class SwitchFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  // The cause without who says it: the system's words where the system
  // refused, else the whole text.
  virtual std::string reason() const { return what(); }
};

// A call the system refused: the call, the path it was given and the
// system's error code. Its text is "call(path): reason", the form of the
// report of the start folder that cannot be entered again.
class SystemFailure : public SwitchFailure {
 public:
  // `reason` is the system's text for `code`; a refusal that has no code of
  // its own (a file that is not a regular one) gives its own words.
  SystemFailure(std::string call, std::string path, std::error_code code, std::string reason)
      : SwitchFailure(call + "(" + path + "): " + reason),
        call_(std::move(call)),
        path_(std::move(path)),
        code_(code),
        reason_(std::move(reason)) {}

  // A refusal of the layer's own, in the run's words.
  SystemFailure(std::string call, std::string path, Refusal refusal)
      : SystemFailure(std::move(call), std::move(path), refusal, make_error_code(refusal).message()) {}

  const std::string& call() const { return call_; }
  const std::string& path() const { return path_; }
  std::error_code code() const { return code_; }
  std::string reason() const override { return reason_; }

 private:
  std::string call_;
  std::string path_;
  std::error_code code_;
  std::string reason_;
};

// Who held the lock a run waited for, as far as the system tells: a
// process's id (0 where the system names none) and, when it is plain
// text, the name the process gave itself.
struct LockHolder {
  long pid = 0;
  std::string command;
};

// The lock of the skin folder that a run could not take within `seconds`:
// held by `holder`, or, with none, its file replaced again and again while
// the run waited.
class LockFailure : public SystemFailure {
 public:
  LockFailure(std::string call, std::string path, std::error_code code, const std::optional<LockHolder>& holder,
              long seconds)
      : SystemFailure(std::move(call), std::move(path), code, Words(holder, seconds)) {}

 private:
  static std::string Words(const std::optional<LockHolder>& holder, long seconds) {
    const std::string during = " for " + std::to_string(seconds) + " seconds";
    if (!holder) return "it was replaced again and again" + during;
    if (holder->pid <= 0) return "another program has held a lock on it" + during;
    std::string who = "process " + std::to_string(holder->pid);
    if (!holder->command.empty()) who += " (" + holder->command + ")";
    return who + " has held a lock on it" + during;
  }
};
