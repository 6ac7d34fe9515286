#include "pyzel/exported.h"

#include <cstdlib>
#include <cstring>
#include <exception>

#include "handles/handle.h"
#include "pyzel/python.h"

namespace pyzel {
namespace {

PyObject* ExceptionType(Refusal::Reason reason) {
  using Reason = Refusal::Reason;
  switch (reason) {
    case Reason::kWrongKind: return PyExc_TypeError;
    case Reason::kUnregistered:
    case Reason::kRelease: return PyExc_ValueError;
    case Reason::kIndex:
    case Reason::kBounds: return PyExc_IndexError;
    case Reason::kTooLong: return PyExc_OverflowError;
    case Reason::kNoMemory: return PyExc_MemoryError;
    case Reason::kModelError: return PyExc_RuntimeError;
    case Reason::kUnexpected: return PyExc_SystemError;
  }
  return PyExc_SystemError;
}

void SetException(const Refusal& refusal) {
  if (refusal.reason == Refusal::Reason::kNoMemory) {
    (void)PyErr_NoMemory();
    return;
  }
  PyErr_SetString(ExceptionType(refusal.reason), RefusalMessage(refusal).c_str());
}

void FreeText(const Refusal& refusal) noexcept {
  if (refusal.owns_text) std::free(refusal.text);
}

}  // namespace

void Raise(const Refusal& refusal) noexcept {
  handles::CheckNoHold();
  SetException(refusal);
  FreeText(refusal);
}

void RaiseOnAnyThread(const Refusal& refusal) {
  handles::CheckNoHold();
  // Only a thread with a Python thread state of its own (a Python thread
  // calling through ctypes, say) has anyone to tell: any other would get one
  // for this call alone, and the exception would be dropped with it. Such a
  // thread also stays out of an interpreter that may be finalizing.
  if (Py_IsInitialized() && PyGILState_GetThisThreadState() != nullptr) {
    const PyGILState_STATE gil = PyGILState_Ensure();
    SetException(refusal);
    PyGILState_Release(gil);
  }
  FreeText(refusal);
}

Refusal RefusalOfCurrentException() noexcept {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return Refusal::NoMemory();
  } catch (const std::exception& error) {
    return {.reason = Refusal::Reason::kUnexpected, .text = strdup(error.what()), .owns_text = true};
  } catch (...) {
    return {.reason = Refusal::Reason::kUnexpected};
  }
}

}  // namespace pyzel
