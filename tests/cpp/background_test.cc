// The compile workers: past the queue's bound a task runs on its caller and
// none is lost, and a forked child keeps none of the parent's tasks and
// starts workers of its own, whether the parent's were busy or asleep.
#include "pyzel/background.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace pyzel {
namespace {

using background::kMostQueued;
using background::kWorkers;
using std::chrono::milliseconds;

constexpr auto kDeadline = std::chrono::seconds(10);

// Whether `done` comes true before the deadline.
bool Eventually(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + kDeadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(milliseconds(1));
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
[[nodiscard]] bool OccupyTheWorkers(const std::shared_ptr<Tally>& tally) {
  for (size_t i = 0; i < kWorkers; ++i) {
    RunInBackground([tally] {
      ++tally->blocked;
      std::unique_lock lock(tally->mu);
      tally->opened.wait(lock, [&] { return tally->open; });
      ++tally->ran;
    });
  }
  return Eventually([&] { return tally->blocked == kWorkers; });
}

void Open(Tally& tally) {
  {
    std::lock_guard lock(tally.mu);
    tally.open = true;
  }
  tally.opened.notify_all();
}

std::function<void()> Counted(const std::shared_ptr<Tally>& tally) {
  return [tally, caller = std::this_thread::get_id()] {
    if (std::this_thread::get_id() == caller) ++tally->ran_on_caller;
    ++tally->ran;
  };
}

TEST(Background, PastTheBoundTheCallerRunsTheTaskAndNoneIsLost) {
  auto tally = std::make_shared<Tally>();
  ASSERT_TRUE(OccupyTheWorkers(tally));
  for (size_t i = 0; i < kMostQueued; ++i) RunInBackground(Counted(tally));
  EXPECT_EQ(tally->ran, 0u) << "a queued task ran while every worker was busy";
  RunInBackground(Counted(tally));
  EXPECT_EQ(tally->ran_on_caller, 1u);
  Open(*tally);
  EXPECT_TRUE(Eventually([&] { return tally->ran == kWorkers + kMostQueued + 1; }))
      << tally->ran << " tasks ran";
  EXPECT_EQ(tally->ran_on_caller, 1u);
}

// The child's verdict, as its exit status.
enum ChildStatus { kSound = 0, kParentsTasksKept = 1, kNoWorkerRan = 2 };

// In the forked child: the parent's queued tasks are gone with their copies
// of `token`, and a new task runs on a worker of the child's own.
ChildStatus CheckChild(const std::shared_ptr<int>& token) {
  if (token.use_count() != 1) return kParentsTasksKept;
  std::atomic<bool> ran_elsewhere{false};
  RunInBackground([&, caller = std::this_thread::get_id()] {
    ran_elsewhere = std::this_thread::get_id() != caller;
  });
  return Eventually([&] { return ran_elsewhere.load(); }) ? kSound : kNoWorkerRan;
}

// The child's exit status, or -1 when it overran the deadline and was killed.
int Reap(pid_t child) {
  int status = 0;
  if (!Eventually([&] { return waitpid(child, &status, WNOHANG) == child; })) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The workers at the fork: busy with queued tasks behind them, or asleep
// (a notify would then wait for sleepers the child does not have).
class ForkedChild : public ::testing::TestWithParam<bool> {};

TEST_P(ForkedChild, HasNoneOfTheParentsTasksAndWorkersOfItsOwn) {
  const bool busy = GetParam();
  auto tally = std::make_shared<Tally>();
  auto token = std::make_shared<int>(0);
  constexpr size_t kQueued = 10;
  if (busy) {
    ASSERT_TRUE(OccupyTheWorkers(tally));
    for (size_t i = 0; i < kQueued; ++i) {
      RunInBackground([tally, token] { ++tally->ran; });
    }
  } else {
    Open(*tally);
    ASSERT_TRUE(OccupyTheWorkers(tally));  // the tasks pass at once
    ASSERT_TRUE(Eventually([&] { return tally->ran == kWorkers; }));
    std::this_thread::sleep_for(milliseconds(50));  // past their polling, into their sleep
  }

  LockWorkersForFork();
  const pid_t child = fork();
  if (child == 0) {
    ForgetWorkersInChild();
    _exit(CheckChild(token));
  }
  UnlockWorkersAfterFork();
  ASSERT_NE(child, -1);
  EXPECT_EQ(Reap(child), kSound) << "-1: the child hung; " << kParentsTasksKept
                                 << ": it kept the parent's tasks; " << kNoWorkerRan
                                 << ": no worker ran its task";

  Open(*tally);
  EXPECT_TRUE(Eventually([&] { return tally->ran == kWorkers + (busy ? kQueued : 0); }));
}

INSTANTIATE_TEST_SUITE_P(Workers, ForkedChild, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Busy" : "Asleep"; });

}  // namespace
}  // namespace pyzel
