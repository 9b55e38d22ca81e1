// What the library needs of the runtime beyond its modules' own reservations.
#pragma once

#include <cstdint>

#include "capacity.h"

namespace orx {

// Adds the shared timers and blocks to the configuration. After VOS_SetDefaultConfig.
void VOS_ReserveSharedDemands(uint32_t packetBlocks = kSessionCapacity);

}  // namespace orx
