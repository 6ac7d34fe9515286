// Background tasks: compiles started with goRun run on a small pool of the
// library's worker threads, and the caller goes on at once.
//
// The workers start with the first task and never end; nothing waits for a
// task or learns of its end, and a process may exit while tasks are queued
// or running. So that memory stays bounded when tasks come faster than the
// workers take them, a caller that finds the queue full runs its task itself.
#pragma once

#include <functional>

namespace pyzel {

/// Runs `task` on a worker thread, or on the calling one when the workers
/// are far behind or none can be started.
void RunInBackground(std::function<void()> task) noexcept;

}  // namespace pyzel
