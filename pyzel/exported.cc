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

}  // namespace

// C callers (ctypes.CDLL, native threads) call without the interpreter's
// lock, so it is taken here, on the refusal path only. A thread that has no
// Python thread state gets one for the call, and the exception goes with it;
// without an interpreter there is no one to tell.
void RaiseInPython() noexcept {
  if (!Py_IsInitialized()) return;
  const PyGILState_STATE gil = PyGILState_Ensure();
  try {
    throw;
  } catch (const Refusal& refusal) {
    PyErr_SetString(ExceptionType(refusal.type), refusal.message.c_str());
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& error) {
    PyErr_SetString(PyExc_SystemError, error.what());
  }
  PyGILState_Release(gil);
}

}  // namespace pyzel
