// The exported C functions: each waits for start-up, then runs its operation
// on the calling thread. A refusal becomes a pending Python exception here, so
// no C++ exception leaves the library.
#pragma once

#include <type_traits>

#include "pyzel/startup.h"

namespace pyzel {

/// Sets the Python exception for the C++ exception in flight, taking the
/// interpreter's lock for it when the caller does not hold it.
void RaiseInPython() noexcept;

template <class Op, class... Args>
typename Op::Result::C Exported(Args... args) noexcept {
  WaitForStartup();
  try {
    return Op::Run(args...);
  } catch (...) {
    RaiseInPython();
    if constexpr (!std::is_void_v<typename Op::Result::C>) return {};
  }
}

}  // namespace pyzel
