// One retry of system calls that a signal interrupts, for every layer.
#pragma once

#include <cerrno>

// Calls `call` again for as long as it fails with EINTR: a signal arrived
// before the call did anything. Returns what the last call returned, with
// errno as that call left it.
template <typename Call>
auto RetryOnInterrupt(Call call) -> decltype(call()) {
  for (;;) {
    auto result = call();
    if (!(result < 0 && errno == EINTR)) return result;
  }
}
