// The library's threads. Each is started here, so that the teardown can end them all.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "vos/os_print.h"

namespace orx {

// How long a task may take to end after its stop before the teardown reports it: an assert line of `module`, naming
// the place where the limit is written. The teardown goes on waiting for the task all the same.
struct TaskStopLimit {
    MidAt module;
    std::chrono::milliseconds limit;
};

// Runs `body` on a new thread. `stop` is called once, from another thread, and must make `body` return soon,
// whatever it is waiting for. False when all 50 slots are taken or the system refuses. Any thread.
bool TASK_StartThread(std::function<void()> body, std::function<void()> stop,
                      std::optional<TaskStopLimit> limit = std::nullopt);

// Stops all tasks, then joins them all, however long they take; a task that outlives its limit is reported once on
// the way. For the teardown.
void TASK_StopAll();

}  // namespace orx
