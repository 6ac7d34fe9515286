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

void RaiseInPython() noexcept {
  try {
    throw;
  } catch (const Refusal& refusal) {
    PyErr_SetString(ExceptionType(refusal.type), refusal.message.c_str());
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& error) {
    PyErr_SetString(PyExc_SystemError, error.what());
  }
}

}  // namespace pyzel
