#include "pyzel/exported.h"

#include <exception>
#include <new>

#include "pyzel/python.h"
#include "pyzel/refusal.h"

namespace pyzel {
namespace {

PyObject* ExceptionType(Refusal::Type type) {
  switch (type) {
    case Refusal::Type::kWrongKind: return PyExc_TypeError;
    case Refusal::Type::kUnregistered: return PyExc_ValueError;
    case Refusal::Type::kOutOfRange: return PyExc_IndexError;
    case Refusal::Type::kTooLong: return PyExc_OverflowError;
  }
  return PyExc_SystemError;
}

// C callers (ctypes.CDLL, native threads) call without the interpreter's
// lock, so it is taken here, on the failure path only. A thread that has no
// Python thread state gets one for the call, and the exception goes with it;
// without an interpreter there is no one to tell.
template <class Set>
void WithInterpreter(Set set) noexcept {
  if (!Py_IsInitialized()) return;
  const PyGILState_STATE gil = PyGILState_Ensure();
  set();
  PyGILState_Release(gil);
}

}  // namespace

void RaiseInPython() noexcept {
  WithInterpreter([] {
    try {
      throw;
    } catch (const Refusal& refusal) {
      PyErr_SetString(ExceptionType(refusal.type), refusal.message.c_str());
    } catch (const std::bad_alloc&) {
      PyErr_NoMemory();
    } catch (const std::exception& error) {
      PyErr_SetString(PyExc_SystemError, error.what());
    }
  });
}

void RaiseRuntimeError(const char* text) noexcept {
  WithInterpreter([text] { PyErr_SetString(PyExc_RuntimeError, text); });
}

}  // namespace pyzel
