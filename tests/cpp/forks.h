// What the tests of forks beside the compile workers share: waiting with a
// deadline, workers held busy until the test lets them go, and a child reaped
// before a deadline, so that a hang fails the test instead of stalling it.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "pyzel/background.h"

namespace pyzel {

inline constexpr auto kDeadline = std::chrono::seconds(10);

// Whether `done` comes true before the deadline.
inline bool Eventually(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + kDeadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// What the tasks of one test share; they may outlive a failed test.
struct Tally {
  std::mutex mu;
  std::condition_variable opened;
  bool open = false;  ///< guarded by mu
  std::atomic<size_t> blocked{0};
  std::atomic<size_t> ran{0};
  std::atomic<size_t> ran_on_caller{0};
};

// Gives every worker a task that waits until `Open`; whether all have begun.
[[nodiscard]] inline bool OccupyTheWorkers(const std::shared_ptr<Tally>& tally) {
  for (size_t i = 0; i < background::kWorkers; ++i) {
    RunInBackground([tally] {
      ++tally->blocked;
      std::unique_lock lock(tally->mu);
      tally->opened.wait(lock, [&] { return tally->open; });
      ++tally->ran;
    });
  }
  return Eventually([&] { return tally->blocked == background::kWorkers; });
}

inline void Open(Tally& tally) {
  {
    std::lock_guard lock(tally.mu);
    tally.open = true;
  }
  tally.opened.notify_all();
}

// The child's exit status, or -1 when it overran twice the deadline and was
// killed: longer than any one wait of the child, so that a child that gives
// up on a wait still reports why.
inline int Reap(pid_t child) {
  int status = 0;
  const auto end = std::chrono::steady_clock::now() + 2 * kDeadline;
  while (waitpid(child, &status, WNOHANG) != child) {
    if (std::chrono::steady_clock::now() > end) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace pyzel
