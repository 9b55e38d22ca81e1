// EEPP's frames, which carry IP packets, DNS packets and DTCT's probes. Any thread.
#pragma once

#include <cstdint>
#include <optional>

#include "overlay/frame_message.h"

namespace orx {

// A packet too long for one frame travels as two fragments with the same id.
struct FragmentMark {
    uint32_t id = 0;  // 0 for a whole packet
    uint16_t index = 0;
};

struct EEPP_HEADER {
    FragmentMark fragment{};
    uint16_t length = 0;  // of the data behind the header
};

// From a frame's payload. Nothing when the frame does not hold the header and all the data that it announces.
std::optional<EEPP_HEADER> ParseEeppHeader(ByteView framePayload);

struct EeppRoute {
    FRAME_CLASS frameClass = {};
    QvrpAddr source = 0;
    QvrpAddr destination = 0;
    bool learnRoute = false;  // set on the way to the home node, clear on answers
};

// A frame message with a copy of `data`, which is at most kMaxFrameDataBytes long. Null after an assert line.
MsgPtr EEPP_BuildFrame(const EeppRoute& route, ByteView data, FragmentMark fragment = {});

// Builds one frame and queues it; a latency probe leaves on every connection toward its destination at once. False
// after an assert line when there is no data, no destination or no memory.
bool EEPP_SendMessageToDestination(const EeppRoute& route, ByteView data, FragmentMark fragment = {});

}  // namespace orx
