// The one error that stops a switch.
#pragma once

#include <stdexcept>
#include <string>

// Raised by the working-directory changes and the record operations. The
// failure notice never shows its text; it only serves the report of the one
// error that is not caught by the switch: the start folder that cannot be
// entered again at the end of a run.
class SwitchFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
