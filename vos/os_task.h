// The library's threads. Each is started here, so that the teardown can end them all.
#pragma once

#include <functional>

namespace orx {

// Runs `body` on a new thread. `stop` is called once, from another thread, and must make `body` return soon,
// whatever it is waiting for. False when all 50 slots are taken or the system refuses. Any thread.
bool TASK_StartThread(std::function<void()> body, std::function<void()> stop);

// Stops all tasks, then joins them all. For the teardown.
void TASK_StopAll();

}  // namespace orx
