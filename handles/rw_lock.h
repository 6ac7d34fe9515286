// RwLock: a small reader-writer lock for short critical sections.
//
// One atomic word holds a writer bit, a waiting bit and a count of readers.
// Taking and releasing the lock uncontended costs one atomic operation each,
// and no wake-up call unless someone sleeps on the word (futex).
#pragma once

#include <atomic>
#include <cstdint>

namespace handles {

class RwLock {
 public:
  void lock() noexcept {
    uint32_t seen = state_.load(std::memory_order_relaxed);
    for (;;) {
      if ((seen & ~kWaiting) == 0) {
        // Keep the waiting bit: the others still sleep until our unlock.
        if (state_.compare_exchange_weak(seen, seen | kWriter, std::memory_order_acquire,
                                         std::memory_order_relaxed)) {
          return;
        }
      } else {
        Sleep(seen);
      }
    }
  }

  void unlock() noexcept {
    if (state_.exchange(0, std::memory_order_release) & kWaiting) state_.notify_all();
  }

  void lock_shared() noexcept {
    uint32_t seen = state_.load(std::memory_order_relaxed);
    for (;;) {
      if ((seen & kWriter) == 0) {
        if (state_.compare_exchange_weak(seen, seen + 1, std::memory_order_acquire,
                                         std::memory_order_relaxed)) {
          return;
        }
      } else {
        Sleep(seen);
      }
    }
  }

  void unlock_shared() noexcept {
    uint32_t left = state_.fetch_sub(1, std::memory_order_release) - 1;
    // The last reader out wakes the writers waiting for it.
    if (left == kWaiting && state_.compare_exchange_strong(left, 0, std::memory_order_relaxed)) {
      state_.notify_all();
    }
  }

 private:
  static constexpr uint32_t kWriter = uint32_t{1} << 31;
  static constexpr uint32_t kWaiting = uint32_t{1} << 30;

  // Sleeps until the word changes from `seen`, marked as waited for, then
  // reads it again into `seen`.
  void Sleep(uint32_t& seen) noexcept {
    if ((seen & kWaiting) == 0 &&
        !state_.compare_exchange_weak(seen, seen | kWaiting, std::memory_order_relaxed)) {
      return;
    }
    state_.wait(seen | kWaiting, std::memory_order_relaxed);
    seen = state_.load(std::memory_order_relaxed);
  }

  std::atomic<uint32_t> state_{0};
};

}  // namespace handles
