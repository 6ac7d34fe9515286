// The registry's lock under threads that read and write at once.
#include "handles/rw_lock.h"

#include <gtest/gtest.h>

#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

namespace handles {
namespace {

// Writers keep two counters equal under the lock; readers must never see
// them differ, and no increment may be lost.
TEST(RwLock, ReadersNeverSeeAHalfDoneWrite) {
  RwLock lock;
  int64_t a = 0, b = 0;
  std::atomic<bool> torn{false};
  constexpr int kWriters = 3, kReaders = 3, kRounds = 20000;
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        std::unique_lock hold(lock);
        ++a;
        ++b;
      }
    });
  }
  for (int r = 0; r < kReaders; ++r) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        std::shared_lock hold(lock);
        if (a != b) torn = true;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_FALSE(torn);
  EXPECT_EQ(a, int64_t{kWriters} * kRounds);
}

TEST(RwLock, ReadersShareTheLock) {
  RwLock lock;
  std::shared_lock first(lock);
  std::thread second([&] { std::shared_lock again(lock); });
  second.join();  // would hang if readers excluded each other
}

}  // namespace
}  // namespace handles
