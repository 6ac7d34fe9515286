// PYZEL_DCHECK(cond): a rule the code relies on, checked where it costs
// nothing that matters.
//
// Builds that define PYZEL_CHECKS (the sanitizer builds) abort with the rule's
// text and place when it is broken; other builds compile it to nothing and do
// not evaluate `cond`.
#pragma once

#ifdef PYZEL_CHECKS

#include <cstdio>
#include <cstdlib>

namespace pyzel_check {
[[noreturn]] inline void Failed(const char* rule, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: broken rule: %s\n", file, line, rule);
  std::abort();
}
}  // namespace pyzel_check

#define PYZEL_DCHECK(cond) ((cond) ? static_cast<void>(0) : ::pyzel_check::Failed(#cond, __FILE__, __LINE__))

#else

// sizeof keeps the names in `cond` used without evaluating it.
#define PYZEL_DCHECK(cond) static_cast<void>(sizeof(!(cond)))

#endif
