// The entry on POSIX: hands the arguments to the run and returns its status.

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "switch/switch_skin.h"

int main(int argc, char** argv) {
  try {
    return SwitchSkin(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
  } catch (const std::exception& error) {
    // Only the return to the start folder escapes the run's own handler.
    std::fprintf(stderr, "ruxo-skins: %s\n", error.what());
    return 1;
  }
}
