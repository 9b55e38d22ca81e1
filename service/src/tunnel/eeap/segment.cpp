#include "tunnel/eeap/segment.h"

namespace orx::eeap {
namespace {

constexpr uint8_t kReservedFlags = 0x07;
constexpr uint8_t kConnectedFlag = 0x08;
constexpr uint8_t kReceivingFlag = 0x10;
constexpr uint8_t kAcknowledgeNowFlag = 0x20;
constexpr uint8_t kRetransmissionFlag = 0x80;

}  // namespace

EEAP_HEADER ReadSegmentHeader(ByteView payload) {
    ByteReader in(payload);
    const uint8_t flags = in.U8();
    return {.senderConnected = (flags & kConnectedFlag) != 0,
            .senderReceiving = (flags & kReceivingFlag) != 0,
            .acknowledgeNow = (flags & kAcknowledgeNowFlag) != 0,
            .retransmission = (flags & kRetransmissionFlag) != 0,
            .bSendTimes = in.U8(),
            .wDataLen = in.U16(),
            .wSenderNo = in.U16(),
            .wReceiverNo = in.U16(),
            .wForwardPN = in.U16(),
            .wBackwardPN = in.U16(),
            .wMaxForwardPN = in.U16(),
            .wRecvHeadPN = in.U16(),
            .senderInstance = in.U32(),
            .receiverInstance = in.U32()};
}

void WriteSegmentHeader(MutableBytes payload, const EEAP_HEADER& header) {
    const int flags = (header.senderConnected ? kConnectedFlag : 0) | (header.senderReceiving ? kReceivingFlag : 0) |
                      (header.acknowledgeNow ? kAcknowledgeNowFlag : 0) |
                      (header.retransmission ? kRetransmissionFlag : 0);
    ByteWriter(payload)
        .U8(static_cast<uint8_t>(flags))
        .U8(header.bSendTimes)
        .U16(header.wDataLen)
        .U16(header.wSenderNo)
        .U16(header.wReceiverNo)
        .U16(header.wForwardPN)
        .U16(header.wBackwardPN)
        .U16(header.wMaxForwardPN)
        .U16(header.wRecvHeadPN)
        .U32(header.senderInstance)
        .U32(header.receiverInstance);
}

std::optional<Segment> ParseSegment(ByteView frame) {
    const ByteView payload = FramePayload(frame);
    Segment segment{ReadSegmentHeader(payload), ReadFrameHeader(frame), {}};
    ByteReader in(payload, kModuleHeaderBytes);
    segment.data = in.Take(segment.wDataLen);
    if (!in.Ok() || (payload[0] & kReservedFlags) != 0) return std::nullopt;
    if (segment.frame.length != FrameLengthFor(in.Position())) return std::nullopt;
    return segment;
}

}  // namespace orx::eeap
