// The operations of start-up and the handle registry.
#pragma once

#include "handles/handle.h"
#include "pyzel/refusal.h"
#include "pyzel/signature.h"

namespace pyzel {

/// GoPyInit: nothing beyond the start-up wait that every function makes.
struct WaitForStart {
  using Result = NoResult;
  using Params = ParamList<>;
  static void Run() {}
};

struct Release {
  using Result = NoResult;
  using Params = ParamList<Param<"handle", HandleArg>>;
  static Outcome<void> Run(long long handle) {
    if (!handles::DecRef(handle)) return Refusal::Release(handle);
    return {};
  }
};

struct Retain {
  using Result = NoResult;
  using Params = ParamList<Param<"handle", HandleArg>>;
  static void Run(long long handle) { handles::IncRef(handle); }
};

struct CountHandles {
  using Result = CountResult;
  using Params = ParamList<>;
  static long long Run() { return handles::NumHandles(); }
};

}  // namespace pyzel
