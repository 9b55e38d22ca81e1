// The segments of a channel on the wire, and the arithmetic of their packet numbers.
#pragma once

#include <cstdint>
#include <optional>

#include "bytes.h"
#include "frame.h"

namespace orx::eeap {

// Packet numbers wrap, so they are compared only through their distance.
using PacketNo = uint16_t;

constexpr int Distance(PacketNo from, PacketNo to) { return static_cast<int16_t>(to - from); }
constexpr PacketNo Step(PacketNo number, int by) { return static_cast<PacketNo>(number + by); }
// Whether `number` lies in [first, end).
constexpr bool IsWithin(PacketNo number, PacketNo first, PacketNo end) {
    return Distance(first, number) >= 0 && Distance(number, end) > 0;
}

// What wForwardPN holds in the segments that carry no data.
inline constexpr PacketNo kAckMark = 65000;
inline constexpr PacketNo kNackMark = 65001;
inline constexpr PacketNo kReleaseMark = 65002;

using ChannelNo = uint16_t;
inline constexpr ChannelNo kUnknownChannelNo = 0xFFFF;

struct EEAP_HEADER {
    bool senderConnected = false;
    bool senderReceiving = false;
    bool acknowledgeNow = false;
    bool retransmission = false;
    uint8_t bSendTimes = 1;
    uint16_t wDataLen = 0;
    ChannelNo wSenderNo = 0;
    ChannelNo wReceiverNo = 0;
    PacketNo wForwardPN = 0;
    PacketNo wBackwardPN = 0;    // the last segment that the sender's reader has consumed
    PacketNo wMaxForwardPN = 0;  // one past the highest segment sent
    PacketNo wRecvHeadPN = 0;
    uint32_t senderInstance = 0;
    uint32_t receiverInstance = 0;
};

// Checks nothing; fields that `payload` does not cover read as zero.
EEAP_HEADER ReadSegmentHeader(ByteView payload);
void WriteSegmentHeader(MutableBytes payload, const EEAP_HEADER& header);

struct Segment : EEAP_HEADER {
    FRAME_HEADER frame;
    ByteView data;

    bool Is(FRAME_CLASS frameClass) const { return frame.frameClass == frameClass; }
    bool IsFromOpener() const { return frame.learnRoute; }
};

// Takes a whole frame. Nothing when a reserved flag is set or the lengths disagree.
std::optional<Segment> ParseSegment(ByteView frame);

}  // namespace orx::eeap
