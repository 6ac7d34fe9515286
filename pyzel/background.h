// Background tasks: compiles started with goRun run on a small pool of the
// library's worker threads, and the caller goes on at once.
//
// The workers start with the first task and never end; nothing waits for a
// task or learns of its end, and a process may exit while tasks are queued
// or running. So that memory stays bounded when tasks come faster than the
// workers take them, a caller that finds the queue full runs its task itself.
//
// A forked child has none of the parent's threads: its pool starts empty,
// with no task queued, and makes workers of its own at its first task.
#pragma once

#include <cstddef>
#include <functional>

namespace pyzel {

namespace background {
inline constexpr size_t kWorkers = 2;
inline constexpr size_t kMostQueued = 1024;
/// The workers' thread name, as `top` and debuggers show it.
inline constexpr char kWorkerName[] = "pyzel-compile";
}  // namespace background

/// Runs `task` on a worker thread, or on the calling one when the workers
/// are far behind or none can be started.
void RunInBackground(std::function<void()> task) noexcept;

/// Fork hooks. Before the fork: takes the workers' lock, so that the child
/// copies the pool whole. After it: releases the lock in the parent; in the
/// child, empties the pool of the parent's workers and queued tasks, and frees
/// the lock before it destroys those tasks. As their destructors may call the
/// library, the child's other locks of the library must be free by then.
void LockWorkersForFork() noexcept;
void UnlockWorkersAfterFork() noexcept;
void ForgetWorkersInChild() noexcept;

}  // namespace pyzel
