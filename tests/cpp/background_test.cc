// The compile workers: past the queue's bound a task runs on its caller and
// none is lost, and a forked child keeps none of the parent's tasks and
// starts workers of its own, whether the parent's were busy or asleep.
#include "pyzel/background.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <thread>

#include "forks.h"

namespace pyzel {
namespace {

using background::kMostQueued;
using background::kWorkers;
using std::chrono::milliseconds;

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
