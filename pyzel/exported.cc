#include "pyzel/exported.h"

#include <atomic>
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

// Raising from exported functions while the main interpreter exits. Its
// finalization frees the thread states that a thread waiting for its lock
// would wake into. So the first refusal raised there registers an atexit
// function, `ExitBegins`, from which on exported functions raise nothing,
// and which lets the interpreter's lock go until the refusals already on
// their way to it have been raised. When the finalization ends, `ExitEnded`
// lets a next interpreter of the process be watched again.
enum Watch : int { kUnwatched, kWatched, kExiting };
std::atomic<int> watch{kUnwatched};
// Threads in RaiseOnAnyThread, counted before they read `watch`: so either
// ExitBegins waits for a thread, or the thread sees kExiting.
std::atomic<int> raising{0};

// Counts the calling thread in `raising` while it lives, an unwinding
// thread too.
class Raising {
 public:
  Raising() { raising.fetch_add(1); }
  ~Raising() {
    if (raising.fetch_sub(1) == 1 && watch.load() == kExiting) raising.notify_all();
  }
  Raising(const Raising&) = delete;
  Raising& operator=(const Raising&) = delete;
};

void ExitEnded() { watch.store(kUnwatched); }

PyObject* ExitBegins(PyObject*, PyObject*) {
  watch.store(kExiting);
  Py_BEGIN_ALLOW_THREADS
  for (int n = raising.load(); n != 0; n = raising.load()) raising.wait(n);
  Py_END_ALLOW_THREADS
  (void)Py_AtExit(ExitEnded);
  Py_RETURN_NONE;
}

PyMethodDef exit_begins = {"_pyzel_exit", ExitBegins, METH_NOARGS, nullptr};

// With the interpreter's lock, in the interpreter of the calling thread.
void WatchExitOfMainInterpreter() {
  if (PyInterpreterState_GetID(PyInterpreterState_Get()) != 0) return;
  watch.store(kWatched);
  PyObject* hook = PyCFunction_NewEx(&exit_begins, nullptr, nullptr);
  PyObject* atexit = hook != nullptr ? PyImport_ImportModule("atexit") : nullptr;
  PyObject* done = atexit != nullptr ? PyObject_CallMethod(atexit, "register", "O", hook) : nullptr;
  if (done == nullptr) {  // unwatched: the next refusal tries again
    watch.store(kUnwatched);
    PyErr_Clear();
  }
  Py_XDECREF(done);
  Py_XDECREF(atexit);
  Py_XDECREF(hook);
}

}  // namespace

void Raise(const Refusal& refusal) noexcept {
  handles::CheckNoHold();
  SetException(refusal);
  FreeText(refusal);
}

void RaiseOnAnyThread(const Refusal& refusal) {
  handles::CheckNoHold();
  const Raising counted;
  // Only a thread with a Python thread state of its own (a Python thread
  // calling through ctypes, say) has anyone to tell: any other would get one
  // for this call alone, and the exception would be dropped with it.
  if (watch.load() != kExiting && Py_IsInitialized() && PyGILState_GetThisThreadState() != nullptr) {
    const PyGILState_STATE gil = PyGILState_Ensure();
    if (watch.load(std::memory_order_relaxed) == kUnwatched) WatchExitOfMainInterpreter();
    SetException(refusal);
    PyGILState_Release(gil);
  }
  FreeText(refusal);
}

void ForgetRaisersInChild() noexcept { raising.store(0, std::memory_order_relaxed); }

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
