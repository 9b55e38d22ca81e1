// What the two sides of DTCT share with its message handler. Dispatcher.
#pragma once

#include <cstdint>

#include "overlay/frame_message.h"
#include "overlay/latency_probe.h"

namespace orx::dtct {

// The send window, in segments, that this node offers to EEAP's channels.
inline constexpr uint16_t kChannelWindow = 1200;

// The device's side.
bool InitWatch(int phase);
bool OnAnswer(AdjacentIndex adjacent, QvrpAddr homeNode, const LatencyProbe& answer);

// The home node's side.
void CreateResponder();
void OnRequest(const FRAME_HEADER& frame, const LatencyProbe& request);

}  // namespace orx::dtct
