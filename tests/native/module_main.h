// The entry of a native test program that takes the module's path:
// `program <path of _pyzel.abi3.so>`; an exception fails the program.
#pragma once

#include <cstdio>
#include <exception>

namespace pyzel_native {

template <class Run>
int ModuleMain(int argc, char** argv, Run run) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <path of _pyzel.abi3.so>\n", argv[0]);
    return 2;
  }
  try {
    return run(argv[1]);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
}

}  // namespace pyzel_native
