// Serving a call: the start-up wait, then the operation on the calling thread.
// A refusal becomes a pending Python exception here, so no C++ exception
// leaves the library. The exported C functions and the method wrappers both
// serve their calls through `Serve`; the wrappers learn of a refusal from its
// outcome instead of asking the interpreter for a pending exception.
#pragma once

#include <type_traits>

#include "pyzel/startup.h"

namespace pyzel {

/// Sets the Python exception for the C++ exception in flight, taking the
/// interpreter's lock for it when the caller does not hold it.
void RaiseInPython() noexcept;

/// Sets a RuntimeError with exactly `text`, in the same way.
void RaiseRuntimeError(const char* text) noexcept;

/// What a call gave: its C result, and whether it was served or refused (a
/// Python exception is then pending, and the result is the failure value).
template <class C>
struct Outcome {
  C value{};
  bool served = true;
};
template <>
struct Outcome<void> {
  bool served = true;
};

// An operation gives its C result, or, where it can fail with a result of
// its own (a model's error), the whole outcome.
template <class Op, class... Args>
Outcome<typename Op::Result::C> Serve(Args... args) noexcept {
  using C = typename Op::Result::C;
  WaitForStartup();
  try {
    if constexpr (std::is_same_v<decltype(Op::Run(args...)), Outcome<C>>) {
      return Op::Run(args...);
    } else if constexpr (std::is_void_v<C>) {
      Op::Run(args...);
      return {};
    } else {
      return {Op::Run(args...)};
    }
  } catch (...) {
    RaiseInPython();
    return {.served = false};
  }
}

/// An exported C function: its result, or its failure value when refused.
template <class Op, class... Args>
typename Op::Result::C Exported(Args... args) noexcept {
  if constexpr (std::is_void_v<typename Op::Result::C>) Serve<Op>(args...);
  else return Serve<Op>(args...).value;
}

}  // namespace pyzel
