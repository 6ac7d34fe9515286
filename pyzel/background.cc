#include "pyzel/background.h"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

namespace pyzel {
namespace {

using background::kMostQueued;
using background::kWorkers;

// Rounds a worker polls for a next task before it sleeps: tasks often come in
// runs, and a worker that is awake needs no wake-up call from the caller.
constexpr int kPolls = 2000;

struct Workers {
  std::mutex mu;
  std::condition_variable queued;
  std::deque<std::function<void()>> tasks;  ///< guarded by mu
  /// A forked child's share of the parent's tasks, set apart until they are
  /// destroyed; only the child's fork hook touches it, as the sole thread.
  std::deque<std::function<void()>> dropped;
  size_t started = 0;                       ///< guarded by mu
  size_t asleep = 0;                        ///< workers waiting on `queued`; guarded by mu
  std::atomic<size_t> pending{0};           ///< tasks.size(), to poll without the lock
};

// Never destroyed: workers may still be taking tasks while the process exits.
Workers& TheWorkers() {
  static Workers* workers = new Workers;
  return *workers;
}

[[noreturn]] void Work(Workers& workers) {
  pthread_setname_np(pthread_self(), background::kWorkerName);
  for (;;) {
    for (int poll = 0; poll < kPolls && workers.pending.load(std::memory_order_relaxed) == 0; ++poll) {
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
    std::function<void()> task;
    {
      std::unique_lock lock(workers.mu);
      while (workers.tasks.empty()) {
        ++workers.asleep;
        workers.queued.wait(lock);
        --workers.asleep;
      }
      task = std::move(workers.tasks.front());
      workers.tasks.pop_front();
      workers.pending.store(workers.tasks.size(), std::memory_order_relaxed);
    }
    task();
  }
}

// Starts the workers not yet started; false when none runs at all.
bool StartWorkers(Workers& workers) {
  for (; workers.started < kWorkers; ++workers.started) {
    try {
      std::thread([&workers] { Work(workers); }).detach();
    } catch (const std::exception&) {
      break;
    }
  }
  return workers.started > 0;
}

}  // namespace

void RunInBackground(std::function<void()> task) noexcept {
  Workers& workers = TheWorkers();
  try {
    std::unique_lock lock(workers.mu);
    if (workers.tasks.size() < kMostQueued && StartWorkers(workers)) {
      workers.tasks.push_back(std::move(task));
      workers.pending.store(workers.tasks.size(), std::memory_order_relaxed);
      const bool wake = workers.asleep > 0;
      lock.unlock();
      if (wake) workers.queued.notify_one();
      return;
    }
  } catch (const std::exception&) {  // no memory to queue it
  }
  task();
}

void LockWorkersForFork() noexcept { TheWorkers().mu.lock(); }

void UnlockWorkersAfterFork() noexcept { TheWorkers().mu.unlock(); }

void ForgetWorkersInChild() noexcept {
  Workers& workers = TheWorkers();
  workers.dropped.swap(workers.tasks);  // no allocation, nothing to fail
  workers.pending.store(0, std::memory_order_relaxed);
  workers.started = 0;
  workers.asleep = 0;
  // Its waiters were the parent's threads, whom a notify would wait for.
  new (&workers.queued) std::condition_variable;
  workers.mu.unlock();
  // Left queued, the parent's tasks would keep their copies for good. Their
  // destruction frees those copies, which malloc allows in a forked child, and
  // may end a model whose destructor calls the library: so it comes last, with
  // the pool the child's own and its lock free.
  workers.dropped.clear();
}

}  // namespace pyzel
