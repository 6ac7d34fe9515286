// Serving a call: the start-up wait, then the operation on the calling thread.
//
// `Serve` gives the operation's outcome, a refusal included, as a value; no
// C++ exception leaves it. Whoever serves the call raises a refusal as a
// Python exception: a method wrapper, which holds the interpreter's lock,
// directly (`Raise`); an exported C function, which may be called on any
// thread without that lock, through `RaiseOnAnyThread`.
#pragma once

#include <new>
#include <type_traits>

#include "pyzel/refusal.h"
#include "pyzel/startup.h"

namespace pyzel {

/// Sets the Python exception of `refusal`; the caller holds the
/// interpreter's lock. Frees the refusal's own text.
void Raise(const Refusal& refusal) noexcept;

/// Sets the Python exception of `refusal` from a thread that may not hold the
/// interpreter's lock, taking it for the purpose; a thread that is not a
/// Python thread, or a process where no interpreter runs, has no one to
/// tell. Not noexcept: at exit, the interpreter
/// ends a thread that waits for its lock by unwinding it, and a noexcept
/// frame would turn that quiet end into std::terminate.
void RaiseOnAnyThread(const Refusal& refusal);

/// A refusal for a C++ exception that escaped an operation: running out of
/// memory, or whatever a model threw. Call it inside the handler.
Refusal RefusalOfCurrentException() noexcept;

// An operation gives its C result or its whole outcome.
template <class Op, class... Args>
Outcome<typename Op::Result::C> Serve(Args... args) noexcept {
  WaitForStartup();
  try {
    if constexpr (std::is_void_v<decltype(Op::Run(args...))>) {
      Op::Run(args...);
      return {};
    } else {
      return Op::Run(args...);
    }
  } catch (...) {
    return RefusalOfCurrentException();
  }
}

/// An exported C function: its result, or its failure value when refused.
template <class Op, class... Args>
typename Op::Result::C Exported(Args... args) {
  auto outcome = Serve<Op>(args...);
  if (!outcome) [[unlikely]] RaiseOnAnyThread(outcome.refusal());
  if constexpr (!std::is_void_v<typename Op::Result::C>) return outcome.value();
}

}  // namespace pyzel
