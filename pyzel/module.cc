// The module _pyzel: its exported C functions, method wrappers, method table
// and initialisation entry, all expanded from the table of functions.
#include <tuple>

#include "pyzel/exported.h"
#include "pyzel/functions.h"
#include "pyzel/operations/fields.h"
#include "pyzel/operations/lists.h"
#include "pyzel/operations/models.h"
#include "pyzel/operations/projects.h"
#include "pyzel/operations/records.h"
#include "pyzel/operations/registry.h"
#include "pyzel/python.h"
#include "pyzel/wrapper.h"

#define PYZEL_API __attribute__((visibility("default")))

namespace pyzel {

template <class Op, size_t I>
using ArgOf = typename std::tuple_element_t<I, typename Op::Params::Types>::C;
template <class Op>
using ResultOf = typename Op::Result::C;

// Exported C functions, one per row: the C signature comes from the
// operation. No C++ exception leaves one (`Serve` is noexcept); they are not
// declared noexcept so that a thread the interpreter ends at exit, while it
// raises a refusal, unwinds through them as through any C function.
#define PYZEL_EXPORT_0(name, Op) \
  extern "C" PYZEL_API ResultOf<Op> name() { return Exported<Op>(); }
#define PYZEL_EXPORT_1(name, Op)                                                        \
  extern "C" PYZEL_API ResultOf<Op> name(ArgOf<Op, 0> a0) { return Exported<Op>(a0); }
#define PYZEL_EXPORT_2(name, Op)                                                 \
  extern "C" PYZEL_API ResultOf<Op> name(ArgOf<Op, 0> a0, ArgOf<Op, 1> a1) {     \
    return Exported<Op>(a0, a1);                                                 \
  }
#define PYZEL_EXPORT_3(name, Op)                                                                   \
  extern "C" PYZEL_API ResultOf<Op> name(ArgOf<Op, 0> a0, ArgOf<Op, 1> a1, ArgOf<Op, 2> a2) {     \
    return Exported<Op>(a0, a1, a2);                                                             \
  }

// Method wrappers: METH_NOARGS for functions without parameters.
#define PYZEL_WRAPPER_0(name, Op)                                                    \
  extern "C" PYZEL_API PyObject* _wrap__pyzel_##name(PyObject*, PyObject*) noexcept { \
    return Wrapper<Op>::CallWithoutArguments();                                      \
  }
#define PYZEL_WRAPPER_N(name, Op)                                                       \
  extern "C" PYZEL_API PyObject* _wrap__pyzel_##name(PyObject*, PyObject* args,         \
                                                      PyObject* kwargs) noexcept {      \
    return Wrapper<Op>::Call(args, kwargs);                                             \
  }
#define PYZEL_WRAPPER_1 PYZEL_WRAPPER_N
#define PYZEL_WRAPPER_2 PYZEL_WRAPPER_N
#define PYZEL_WRAPPER_3 PYZEL_WRAPPER_N

#define PYZEL_DEFINE(name, Op, arity) \
  PYZEL_EXPORT_##arity(name, Op)      \
  PYZEL_WRAPPER_##arity(name, Op)
PYZEL_EACH_FUNCTION(PYZEL_DEFINE)

#define PYZEL_METHOD_DEF(name, Op, arity)                                          \
  {#name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(_wrap__pyzel_##name)), \
   (arity) == 0 ? METH_NOARGS : METH_VARARGS | METH_KEYWORDS,                      \
   Docstring<#name, typename Op::Params>::kText.c_str()},
PyMethodDef _pyzel_functions[] = {PYZEL_EACH_FUNCTION(PYZEL_METHOD_DEF){nullptr, nullptr, 0, nullptr}};

PyModuleDef _pyzel_moduledef = {
    PyModuleDef_HEAD_INIT,
    "_pyzel",          // m_name
    nullptr,           // m_doc
    -1,                // m_size: all state is process-wide
    _pyzel_functions,  // m_methods
    nullptr,           // m_slots
    nullptr,           // m_traverse
    nullptr,           // m_clear
    nullptr,           // m_free
};

}  // namespace pyzel

// Importing never waits for start-up: the first call of a function does.
extern "C" PYZEL_API PyObject* PyInit__pyzel() {
  return PyModule_Create2(&pyzel::_pyzel_moduledef, 1013);
}
