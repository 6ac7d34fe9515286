#include "pyzel/startup.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "handles/handle.h"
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

// Loading never waits for initialisation: the loader's initializer only starts
// the start-up thread, retrying while the system is short of threads.
__attribute__((constructor)) void StartLibrary() {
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
  std::abort();
}

}  // namespace
}  // namespace pyzel::startup
