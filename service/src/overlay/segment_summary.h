// The little that the overlay reads of an EEAP segment on its way through.
#pragma once

#include <cstdint>

#include "bytes.h"

namespace orx {

struct SegmentSummary {
    bool isResent = false;
    uint16_t dataBytes = 0;
};

// From a frame's payload, which begins with the module header.
inline SegmentSummary SummarizeSegment(ByteView framePayload) {
    constexpr uint8_t kResentFlag = 0x80;
    ByteReader in(framePayload);
    const uint8_t flags = in.U8();
    in.Skip(1);  // how often it has been sent
    return {.isResent = (flags & kResentFlag) != 0, .dataBytes = in.U16()};
}

}  // namespace orx
