// The compile workers: past the queue's bound a task runs on its caller and
// none is lost, and a forked child keeps none of the parent's tasks and
// starts workers of its own, which wake for its tasks, whether the parent's
// were busy or asleep.
#include "pyzel/background.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "forks.h"

namespace pyzel {
namespace {

using background::kMostQueued;
using background::kWorkers;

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

// How many of this process's compile workers are asleep: waiting in the
// kernel, past their polling.
size_t WorkersAsleep() {
  size_t asleep = 0;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::string name, stat;
    std::getline(std::ifstream(task.path() / "comm"), name);
    if (name != background::kWorkerName) continue;
    std::getline(std::ifstream(task.path() / "stat"), stat);  // "tid (name) state ..."
    asleep += stat.find(") S ") != std::string::npos;
  }
  return asleep;
}

// The child's verdict, as its exit status.
enum ChildStatus { kSound = 0, kParentsTasksKept = 1, kNoWorkerRan = 2, kWorkersNeverSlept = 3 };

// In the forked child: the parent's queued tasks are gone with their copies
// of `token`, and tasks run on workers of the child's own: the first on a
// worker it starts, which needs no wake-up, the next ones each given to
// workers asleep, which must be woken.
ChildStatus CheckChild(const std::shared_ptr<int>& token) {
  if (token.use_count() != 1) return kParentsTasksKept;
  constexpr int kWakeUps = 3;
  for (int task = 0; task <= kWakeUps; ++task) {
    if (task > 0 && !Eventually([] { return WorkersAsleep() == kWorkers; })) return kWorkersNeverSlept;
    auto ran_elsewhere = std::make_shared<std::atomic<bool>>(false);
    RunInBackground([ran_elsewhere, caller = std::this_thread::get_id()] {
      *ran_elsewhere = std::this_thread::get_id() != caller;
    });
    if (!Eventually([&] { return ran_elsewhere->load(); })) return kNoWorkerRan;
  }
  return kSound;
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
    ASSERT_TRUE(Eventually([] { return WorkersAsleep() == kWorkers; }));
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
                                 << ": no worker ran a task; " << kWorkersNeverSlept
                                 << ": its workers never fell asleep";

  Open(*tally);
  EXPECT_TRUE(Eventually([&] { return tally->ran == kWorkers + (busy ? kQueued : 0); }));
}

INSTANTIATE_TEST_SUITE_P(Workers, ForkedChild, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Busy" : "Asleep"; });

}  // namespace
}  // namespace pyzel
