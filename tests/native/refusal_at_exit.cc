// An embedding program finalizes its interpreter while a thread that owns a
// Python thread state waits for the interpreter's lock to raise a refusal.
// That thread must raise before the interpreter is torn down, and its later
// refused calls must give their failure value at once: a thread still
// waiting when finalization ends would wake into freed thread states, or be
// ended by the interpreter, and never come back.
//
// Usage: refusal_at_exit <path of _pyzel.abi3.so>
#include <Python.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include "exported.h"
#include "module_main.h"

namespace {

constexpr long long kUnregistered = 1LL << 62;  // a list that reads as empty

long long (*elem)(long long handle, long long idx);
// 1: the thread has its thread state; 2: the main thread holds the
// interpreter's lock; 3: the thread is back from both calls.
std::atomic<int> stage{0};

void* RefuseTwice(void*) {
  (void)PyGILState_Ensure();  // a thread state of its own, kept
  (void)PyEval_SaveThread();
  stage = 1;
  while (stage < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  elem(kUnregistered, 0);  // waits for the lock that the main thread holds
  elem(kUnregistered, 0);  // the interpreter is exiting or gone: nothing to wait for
  stage = 3;
  return nullptr;
}

// Waits up to `seconds` for `stage` to reach `wanted`.
bool Reached(int wanted, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (stage < wanted) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

int Run(const char* path) {
  void* library = dlopen(path, RTLD_NOW);
  if (library == nullptr) throw std::runtime_error(dlerror());
  elem = pyzel_native::Find<decltype(elem)>(library, "Slice_int_elem");
  Py_InitializeEx(0);
  elem(kUnregistered, 0);  // raises here, with the lock held
  if (!PyErr_ExceptionMatches(PyExc_IndexError)) throw std::runtime_error("the refusal did not raise IndexError");
  PyErr_Clear();

  PyThreadState* main_state = PyEval_SaveThread();
  pthread_t thread;
  if (pthread_create(&thread, nullptr, RefuseTwice, nullptr) != 0) throw std::runtime_error("no thread");
  if (!Reached(1, 10)) throw std::runtime_error("the thread did not start");
  PyEval_RestoreThread(main_state);
  stage = 2;
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // it waits for the lock by now
  if (Py_FinalizeEx() != 0) throw std::runtime_error("Py_FinalizeEx failed");
  if (!Reached(3, 5)) {
    std::fprintf(stderr, "the refusing thread did not come back from the interpreter's exit\n");
    std::fflush(stderr);
    _exit(1);  // it cannot be joined
  }
  pthread_join(thread, nullptr);
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return pyzel_native::ModuleMain(argc, argv, Run); }
