#include "pyzel/background.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

namespace pyzel {
namespace {

constexpr size_t kWorkers = 2;
constexpr size_t kMostQueued = 1024;

struct Workers {
  std::mutex mu;
  std::condition_variable queued;
  std::deque<std::function<void()>> tasks;  ///< guarded by mu
  size_t started = 0;                       ///< guarded by mu
};

// Never destroyed: workers may still be taking tasks while the process exits.
Workers& TheWorkers() {
  static Workers* workers = new Workers;
  return *workers;
}

[[noreturn]] void Work(Workers& workers) {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(workers.mu);
      workers.queued.wait(lock, [&] { return !workers.tasks.empty(); });
      task = std::move(workers.tasks.front());
      workers.tasks.pop_front();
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
      lock.unlock();
      workers.queued.notify_one();
      return;
    }
  } catch (const std::exception&) {  // no memory to queue it
  }
  task();
}

}  // namespace pyzel
