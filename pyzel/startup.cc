#include "pyzel/startup.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "handles/handle.h"
#include "pyzel/background.h"
#include "pyzel/exported.h"
#include "zel/features/model.h"
#include "zel/identity/model.h"

namespace pyzel::startup {

std::atomic<int> phase{kLoading};

void WaitUntilReady() noexcept {
  for (int seen = phase.load(std::memory_order_acquire); seen != kReady;
       seen = phase.load(std::memory_order_acquire)) {
    phase.wait(seen, std::memory_order_acquire);
  }
}

namespace {

// The packages' initialisers, in dependency order: the registry's trace
// switch, then the model packages' factories, identity before features.
void RunPackageInitialisers() {
  handles::InitTrace();
  identity::Init();
  features::Init();
}

void* RunStartup(void*) {
  phase.store(kInitialising, std::memory_order_release);
  phase.notify_all();
  RunPackageInitialisers();
  phase.store(kReady, std::memory_order_release);
  phase.notify_all();
  return nullptr;
}

// A forked child has only the thread that forked: no start-up thread, and no
// other thread that held a lock of the library. So start-up is finished before
// the fork, and the locks the child needs are taken: the registry's before the
// workers' (no thread takes the registry's while it holds the workers', and
// none waits for the interpreter's lock while it holds either).
void BeforeFork() noexcept {
  WaitUntilReady();
  handles::LockForFork();
  LockWorkersForFork();
}

void AfterForkInParent() noexcept {
  UnlockWorkersAfterFork();
  handles::UnlockAfterFork();
}

// The registry's lock is freed first: dropping the parent's queued compiles
// may end a model, whose destructor may use the registry.
void AfterForkInChild() noexcept {
  ForgetRaisersInChild();
  handles::FreeLockInChild();
  ForgetWorkersInChild();
}

// Loading never waits for initialisation: the loader's initializer only starts
// the start-up thread, retrying while the system is short of threads. Without
// one, the initialisers run here, on the loading thread, and the library
// works all the same; the message says why loading took longer.
__attribute__((constructor)) void StartLibrary() {
  // Before start-up begins, so that a fork meanwhile waits for it.
  pthread_atfork(BeforeFork, AfterForkInParent, AfterForkInChild);
  constexpr int kTries = 20;
  int error = 0;
  for (int attempt = 1; attempt <= kTries; ++attempt) {
    pthread_t thread;
    error = pthread_create(&thread, nullptr, RunStartup, nullptr);
    if (error == 0) {
      pthread_detach(thread);
      return;
    }
    if (error != EAGAIN) break;
    usleep(attempt * 1000);
  }
  std::fprintf(stderr, "pthread_create failed: %s", std::strerror(error));
  RunStartup(nullptr);
}

}  // namespace
}  // namespace pyzel::startup
