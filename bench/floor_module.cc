// _pyzel_floor: do-nothing twins of the _pyzel functions that
// wrapper_overhead.py measures. Each has the same name, flags, parse format,
// keyword list and result format as its twin, through the same wrapper, and
// its C function does no work. Two more functions bracket the stretches whose
// instructions valgrind's callgrind counts.
#include <valgrind/callgrind.h>

#include <cstdlib>
#include <tuple>
#include <type_traits>

#include "pyzel/operations/lists.h"
#include "pyzel/operations/registry.h"
#include "pyzel/python.h"
#include "pyzel/wrapper.h"

namespace pyzel {
namespace {

template <class Op, class Params = typename Op::Params>
struct Idle;

// Results cost what the twin's do to build: a string to free, and handles and
// counts beyond the small integers that Python keeps ready-made.
template <class Op, class... P>
struct Idle<Op, ParamList<P...>> {
  using Result = typename Op::Result;
  static typename Result::C Run(typename P::C...) noexcept {
    if constexpr (std::is_same_v<typename Result::C, char*>) {
      return static_cast<char*>(std::calloc(1, 1));  // the wrapper frees it
    } else if constexpr (std::is_same_v<Result, HandleResult> || std::is_same_v<Result, CountResult>) {
      return 1000000;
    } else if constexpr (!std::is_void_v<typename Result::C>) {
      return {};
    }
  }
};

template <class Op>
PyObject* WithArguments(PyObject*, PyObject* args, PyObject* kwargs) noexcept {
  return Wrapper<Op, Idle<Op>::Run>::Call(args, kwargs);
}
template <class Op>
PyObject* WithoutArguments(PyObject*, PyObject*) noexcept {
  return Wrapper<Op, Idle<Op>::Run>::CallWithoutArguments();
}

PyObject* CountFromHere(PyObject*, PyObject*) noexcept {
  CALLGRIND_ZERO_STATS;
  CALLGRIND_START_INSTRUMENTATION;
  Py_RETURN_NONE;
}

PyObject* CountUpToHere(PyObject*, PyObject*) noexcept {
  CALLGRIND_DUMP_STATS;
  CALLGRIND_STOP_INSTRUMENTATION;
  Py_RETURN_NONE;
}

template <class Op>
PyMethodDef Def(const char* name) {
  if constexpr (std::tuple_size_v<typename Op::Params::Types> == 0) {
    return {name, WithoutArguments<Op>, METH_NOARGS, nullptr};
  } else {
    return {name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(WithArguments<Op>)),
            METH_VARARGS | METH_KEYWORDS, nullptr};
  }
}
#define PYZEL_FLOOR_DEF(name, Op, arity) Def<Op>(#name),

PyMethodDef functions[] = {
    PYZEL_FLOOR_DEF(DecRef, Release, 1)
    PYZEL_FLOOR_DEF(IncRef, Retain, 1)
    PYZEL_LIST_FUNCTIONS(PYZEL_FLOOR_DEF, int)
    PYZEL_LIST_FUNCTIONS(PYZEL_FLOOR_DEF, string)
    {"count_from_here", CountFromHere, METH_NOARGS, nullptr},
    {"count_up_to_here", CountUpToHere, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module = {PyModuleDef_HEAD_INIT, "_pyzel_floor", nullptr, -1, functions,
                      nullptr,               nullptr,        nullptr, nullptr};

}  // namespace
}  // namespace pyzel

extern "C" __attribute__((visibility("default"))) PyObject* PyInit__pyzel_floor() {
  return PyModule_Create2(&pyzel::module, 1013);
}
