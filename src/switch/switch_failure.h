// The errors that stop a switch: what the operating-system layer could not
// do, and the cause of a failed switch in a player's words.
#pragma once

#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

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
