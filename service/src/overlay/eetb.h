// EETB relays the frames that arrive here for other nodes, and drops them when message blocks run short. Dispatcher.
#pragma once

#include <cstdint>

#include "vos/os_root.h"

namespace orx {

bool EETB_Init(int phase);
bool EETB_OnMessage(MsgPtr& message);

enum class RelayVerdict : uint8_t { kQueue, kDrop, kDropAndClearQueues };

// What becomes of a transit frame when `queued` others already wait for its destination.
RelayVerdict EETB_JudgePressure(uint32_t queued, BlockUsage packetPool);

}  // namespace orx
