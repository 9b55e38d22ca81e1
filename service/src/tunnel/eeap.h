// Reliable, ordered byte streams between two nodes of the overlay.
#pragma once

#include <cstdint>

#include "vos/os_root.h"

namespace orx {

// Live channels. Any thread.
uint32_t EEAP_CountChannels();

bool EEAP_Init(int phase);
bool EEAP_OnMessage(MsgPtr& message);

}  // namespace orx
