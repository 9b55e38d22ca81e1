// The watchdog: a thread that reports a dispatcher which has stopped making progress. It never interferes.
#pragma once

#include <cstdint>

#include "mid.h"
#include "vos/os_print.h"

namespace orx {

struct MSG_HEADER;

// A checkpoint in long work, named in the report should the dispatcher stall there. Nothing on other threads.
void WatchDog_Mark(MidAt module);

// For the dispatcher's loop: a pass begins; a handler is about to run.
void WatchDog_MarkPass();
void WatchDog_MarkMessage(const MSG_HEADER& message);

// Reports the stall, if there has been no progress since the last check.
void WatchDog_Check();

// Starts the thread, which ends at the teardown.
bool WatchDog_Start();

}  // namespace orx
