// The library's threads. Each is started here, so that the teardown can end them all.
#pragma once

#include <functional>
#include <optional>

namespace orx {

using TaskId = unsigned;

// Runs `body` on a new thread. `stop` is called once, from another thread, and must make `body` return soon,
// whatever it is waiting for. Empty when all 50 slots are taken or the system refuses. Any thread.
std::optional<TaskId> TASK_StartThread(std::function<void()> body, std::function<void()> stop);

// Stops one task ahead of the teardown and joins it; nothing if that has been done. Not from the task itself.
void TASK_StopThread(TaskId task);

// Stops all tasks, then joins them all. For the teardown.
void TASK_StopAll();

}  // namespace orx
