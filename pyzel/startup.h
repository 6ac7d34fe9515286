// Start-up: the library initialises on a thread of its own, started when the
// library is loaded (or on the loading thread when no thread can be made),
// and every exported function waits until it is done. A fork waits for it
// too, so that the child, which lacks that thread, finds it done.
#pragma once

#include <atomic>

namespace pyzel {

namespace startup {
enum Phase : int { kLoading, kInitialising, kReady };
extern std::atomic<int> phase;
void WaitUntilReady() noexcept;
}  // namespace startup

/// Returns once start-up is complete: after it, one acquire load and no lock.
[[gnu::always_inline]] inline void WaitForStartup() noexcept {
  if (startup::phase.load(std::memory_order_acquire) != startup::kReady) [[unlikely]] {
    startup::WaitUntilReady();
  }
}

}  // namespace pyzel
