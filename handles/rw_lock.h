// RwLock: a small reader-writer lock for short critical sections, fair to
// writers.
//
// One atomic word holds the whole state:
//   bits 0-28  the number of readers holding the lock
//   bit 29     a writer holds the lock
//   bit 30     readers are (or are about to be) asleep, waiting
//   bit 31     writers are (or are about to be) asleep, waiting
// A reader gets in only while no writer holds the lock or waits for it, so a
// waiting writer keeps new readers out; the readers already in finish, and the
// last of them hands over to it. Readers and writers sleep on the word in two
// separate futex queues, so that an unlock can wake one writer alone.
//
// Whoever clears a waiting bit wakes that queue: all its readers, or one
// writer. A writer that has slept sets the writers' bit again when it takes
// the lock, since others may still sleep behind it. A thread sleeps only if
// the word still shows its bit set, so no wake-up is lost.
//
// Uncontended, taking and releasing cost one atomic read-modify-write each,
// and no system call. Not reentrant: a reader that takes the lock again while
// holding it waits behind any waiting writer, which waits for it.
#pragma once

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdint>

namespace handles {

class RwLock {
 public:
  [[gnu::always_inline]] void lock() noexcept {
    uint32_t free = 0;
    if (!state_.compare_exchange_strong(free, kWriter, std::memory_order_acquire,
                                        std::memory_order_relaxed)) {
      LockContended();
    }
  }

  [[gnu::always_inline]] void unlock() noexcept {
    const uint32_t left = state_.fetch_sub(kWriter, std::memory_order_release) - kWriter;
    if (left != 0) WakeWaiters(left);
  }

  [[gnu::always_inline]] void lock_shared() noexcept {
    uint32_t seen = state_.load(std::memory_order_relaxed);
    if (ReadLockable(seen) &&
        state_.compare_exchange_weak(seen, seen + 1, std::memory_order_acquire,
                                     std::memory_order_relaxed)) {
      return;
    }
    LockSharedContended();
  }

  [[gnu::always_inline]] void unlock_shared() noexcept {
    const uint32_t left = state_.fetch_sub(1, std::memory_order_release) - 1;
    // Readers only ever wait behind a writer, so the last reader out owes a
    // wake-up only when a writer waits.
    if ((left & kHeld) == 0 && (left & kWritersWaiting) != 0) WakeWaiters(left);
  }

  /// Frees the lock, forgetting its holders and waiters: in the child of a
  /// fork they were threads of the parent, which the child does not have.
  void ForgetHoldersInChild() noexcept { state_.store(0, std::memory_order_relaxed); }

  /// Whether a writer has announced that it waits; for tests.
  bool writers_waiting() const noexcept {
    return (state_.load(std::memory_order_relaxed) & kWritersWaiting) != 0;
  }

 private:
  static constexpr uint32_t kWriter = uint32_t{1} << 29;
  static constexpr uint32_t kHeld = kWriter | (kWriter - 1);  // the writer bit or any reader
  static constexpr uint32_t kReadersWaiting = uint32_t{1} << 30;
  static constexpr uint32_t kWritersWaiting = uint32_t{1} << 31;

  // The futex queues on the word (bitsets of FUTEX_WAIT_BITSET).
  static constexpr uint32_t kReaderQueue = 1;
  static constexpr uint32_t kWriterQueue = 2;

  // Rounds of spinning before sleeping, as the critical sections are short.
  // A writer that has marked the word waits only for the readers already in,
  // so it spins longer and seldom needs a wake-up. A reader
  // spins only while no writer waits, as one that does will be a while.
  static constexpr int kWriterSpins = 3000;
  static constexpr int kReaderSpins = 100;

  static bool ReadLockable(uint32_t state) noexcept {
    return (state & (kWriter | kReadersWaiting | kWritersWaiting)) == 0;
  }
  static bool Free(uint32_t state) noexcept { return (state & kHeld) == 0; }

  // Reads the word until `ready` holds for it or `rounds` run out.
  template <class Ready>
  uint32_t Spin(int rounds, Ready ready) const noexcept {
    uint32_t seen = state_.load(std::memory_order_relaxed);
    for (int round = 0; round < rounds && !ready(seen); ++round) {
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();  // lets the other hyperthread run while this one polls
#endif
      seen = state_.load(std::memory_order_relaxed);
    }
    return seen;
  }

  [[gnu::noinline]] void LockContended() noexcept {
    uint32_t slept = 0;  // kWritersWaiting once this writer has slept
    uint32_t seen = state_.load(std::memory_order_relaxed);
    for (;;) {
      if (Free(seen)) {
        if (state_.compare_exchange_weak(seen, seen | kWriter | slept, std::memory_order_acquire,
                                         std::memory_order_relaxed)) {
          return;
        }
        continue;
      }
      // Marked first, so that new readers stay out while this writer spins.
      if (!Mark(seen, kWritersWaiting)) continue;
      seen = Spin(kWriterSpins, Free);
      if (Free(seen) || (seen & kWritersWaiting) == 0) continue;
      Sleep(seen, kWriterQueue);
      // The wake-up that ended the sleep cleared the mark, though other
      // writers may sleep on: this one sets it again when it takes the lock.
      slept = kWritersWaiting;
      seen = state_.load(std::memory_order_relaxed);
    }
  }

  [[gnu::noinline]] void LockSharedContended() noexcept {
    for (;;) {
      uint32_t seen = Spin(kReaderSpins, [](uint32_t state) {
        return ReadLockable(state) || (state & kWritersWaiting) != 0;
      });
      if (ReadLockable(seen)) {
        if (state_.compare_exchange_weak(seen, seen + 1, std::memory_order_acquire,
                                         std::memory_order_relaxed)) {
          return;
        }
        continue;
      }
      if (!Mark(seen, kReadersWaiting)) continue;
      Sleep(seen, kReaderQueue);
    }
  }

  // Sets `waiting` in the word if `seen` is still its value, and adds it to
  // `seen`; false when the word has changed.
  bool Mark(uint32_t& seen, uint32_t waiting) noexcept {
    if ((seen & waiting) != 0) return true;
    if (!state_.compare_exchange_strong(seen, seen | waiting, std::memory_order_relaxed)) {
      return false;
    }
    seen |= waiting;
    return true;
  }

  // Called by whoever leaves the lock free while `seen` shows waiters.
  [[gnu::noinline]] void WakeWaiters(uint32_t seen) noexcept {
    while (Free(seen)) {
      if ((seen & kWritersWaiting) != 0) {
        // Hand over to one writer; the readers keep waiting behind it.
        if (!state_.compare_exchange_weak(seen, seen & ~kWritersWaiting,
                                          std::memory_order_relaxed)) {
          continue;
        }
        if (Wake(kWriterQueue, 1)) return;
        // No writer slept yet: it will find the word changed and retry, but
        // nobody would wake the readers.
        seen &= ~kWritersWaiting;
      }
      if ((seen & kReadersWaiting) == 0) return;
      if (state_.compare_exchange_weak(seen, seen & ~kReadersWaiting, std::memory_order_relaxed)) {
        Wake(kReaderQueue, INT_MAX);
        return;
      }
    }
    // Someone took the lock meanwhile; its unlock wakes whoever still waits.
  }

  // Sleeps in `queue` unless the word has changed from `seen`.
  void Sleep(uint32_t seen, uint32_t queue) noexcept {
    syscall(SYS_futex, Word(), FUTEX_WAIT_BITSET_PRIVATE, seen, nullptr, nullptr, queue);
  }

  // Wakes up to `count` sleepers of `queue`; whether it woke any.
  bool Wake(uint32_t queue, int count) noexcept {
    return syscall(SYS_futex, Word(), FUTEX_WAKE_BITSET_PRIVATE, count, nullptr, nullptr,
                   queue) > 0;
  }

  uint32_t* Word() noexcept { return reinterpret_cast<uint32_t*>(&state_); }

  static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "the futex is the word itself");
  /// The state word described atop this file.
  std::atomic<uint32_t> state_{0};
};

}  // namespace handles
