// Serving a call: the start-up wait, then the operation on the calling thread.
//
// `Serve` gives the operation's outcome, a refusal included, as a value; no
// C++ exception leaves it, only the unwinding of a cancelled thread. Whoever
// serves the call raises a refusal as a Python exception: a method wrapper,
// which holds the interpreter's lock, directly (`Raise`); an exported C
// function, which may be called on any thread without that lock, through
// `RaiseOnAnyThread`.
#pragma once

#include <cxxabi.h>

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
/// tell, and neither has any thread once the main interpreter has begun to
/// exit (from its atexit functions on). Not noexcept: at exit, the
/// interpreter ends a thread that waits for its lock by unwinding it, and a
/// noexcept frame would turn that quiet end into std::terminate.
void RaiseOnAnyThread(const Refusal& refusal);

/// Fork hook: the child has none of the threads that were raising.
void ForgetRaisersInChild() noexcept;

/// A refusal for a C++ exception that escaped an operation: running out of
/// memory, or whatever a model threw. Call it inside the handler.
Refusal RefusalOfCurrentException() noexcept;

// An operation gives its C result or its whole outcome. A thread cancelled
// inside it (the trace's write is a cancellation point) unwinds on through
// its caller's frames, which is why Serve is not noexcept.
template <class Op, class... Args>
Outcome<typename Op::Result::C> Serve(Args... args) {
  WaitForStartup();
  try {
    if constexpr (std::is_void_v<decltype(Op::Run(args...))>) {
      Op::Run(args...);
      return {};
    } else {
      return Op::Run(args...);
    }
  } catch (abi::__forced_unwind&) {
    throw;  // the thread's end: swallowed, it would abort the process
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
