// The registry's lock under threads that read and write at once, and the
// order in which it lets in the threads that sleep waiting for it.
#include "handles/rw_lock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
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

// Whether thread `tid` of this process sleeps in the kernel. A contender does
// nothing that sleeps but wait for the lock, so this tells that it waits.
bool Asleep(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const size_t name_end = line.rfind(')');  // the state follows the name in parentheses
  return name_end != std::string::npos && line.compare(name_end + 2, 1, "S") == 0;
}

// The letters of the contenders in the order they held the lock.
class Order {
 public:
  void Note(char letter) {
    const std::lock_guard guard(mu_);
    letters_ += letter;
  }
  std::string letters() const {
    const std::lock_guard guard(mu_);
    return letters_;
  }

 private:
  mutable std::mutex mu_;
  /// Guarded by mu_.
  std::string letters_;
};

// A thread that takes the lock once, shared ('r') or exclusive ('w'), and
// notes its letter while it holds it.
class Contender {
 public:
  Contender(RwLock& lock, char letter, Order& order)
      : thread_([this, &lock, letter, &order] {
          tid_ = gettid();
          if (letter == 'w') {
            const std::unique_lock hold(lock);
            order.Note(letter);
          } else {
            const std::shared_lock hold(lock);
            order.Note(letter);
          }
          done_ = true;
        }) {}
  ~Contender() { thread_.join(); }

  // Returns once the thread sleeps waiting for the lock, or has had it.
  void AwaitAsleepOrDone() const {
    while (!done_ && (tid_ == 0 || !Asleep(tid_))) std::this_thread::yield();
  }

 private:
  /// The thread's id, once it runs.
  std::atomic<pid_t> tid_{0};
  /// Whether it has had the lock and let go.
  std::atomic<bool> done_{false};
  /// Last, as it uses the fields above.
  std::thread thread_;
};

struct HandOverCase {
  /// The case's name in the test's.
  const char* name;
  /// How the test holds the lock while the contenders arrive.
  bool held_exclusive;
  /// The contenders, in the order they arrive and fall asleep.
  std::string_view arrivals;
  /// The order in which they have the lock once the test lets go.
  std::string_view order;
};

void PrintTo(const HandOverCase& c, std::ostream* os) { *os << c.name; }

class RwLockHandOver : public ::testing::TestWithParam<HandOverCase> {};

// Each contender is asleep in the lock before the next arrives and before the
// lock is let go, so the order is the lock's choice alone.
TEST_P(RwLockHandOver, WakesTheSleepersInOrder) {
  const HandOverCase& c = GetParam();
  RwLock lock;
  Order order;
  if (c.held_exclusive) {
    lock.lock();
  } else {
    lock.lock_shared();
  }
  {
    std::vector<std::unique_ptr<Contender>> contenders;
    for (char letter : c.arrivals) {
      contenders.push_back(std::make_unique<Contender>(lock, letter, order));
      contenders.back()->AwaitAsleepOrDone();
    }
    EXPECT_EQ(order.letters(), "") << "a contender got in while the lock was held";
    EXPECT_EQ(lock.writers_waiting(), c.arrivals.find('w') != std::string_view::npos);
    if (c.held_exclusive) {
      lock.unlock();
    } else {
      lock.unlock_shared();
    }
  }  // joins the contenders: a lost wake-up hangs here
  EXPECT_EQ(order.letters(), c.order);
}

INSTANTIATE_TEST_SUITE_P(
    Sleepers, RwLockHandOver,
    ::testing::Values(
        HandOverCase{"WriterWaitingWhenTheLastReaderLeaves", false, "w", "w"},
        HandOverCase{"NewReaderWaitsForTheWaitingWriter", false, "wr", "wr"},
        HandOverCase{"ReadersBehindAWaitingWriterAllFollowIt", false, "wrrr", "wrrr"},
        HandOverCase{"WritersWaitingForAReaderAllGetIn", false, "ww", "ww"},
        HandOverCase{"OneWriterGoesBeforeTheWaitingReaders", true, "rwr", "wrr"},
        HandOverCase{"ReadersWaitingForAWriterAllGetIn", true, "rrr", "rrr"},
        HandOverCase{"WritersWaitingForAWriterAllGetIn", true, "www", "www"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace handles
