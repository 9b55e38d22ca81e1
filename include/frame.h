// The overlay frame on the wire: a 16-byte header, a payload padded to whole words, and a trailer word.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bytes.h"
#include "qvrp_addr.h"

namespace orx {

inline constexpr uint32_t FRAME_SYNC = 0x9A6578FB;
inline constexpr uint32_t FRAME_TRAILER = 0x3721ABEC;

inline constexpr size_t kFrameWordBytes = 4;
inline constexpr size_t kFrameHeaderBytes = 16;
inline constexpr size_t kFrameTrailerBytes = 4;
inline constexpr size_t kMaxFrameBytes = 1360;
inline constexpr size_t kMaxFrameLength = kMaxFrameBytes - kFrameHeaderBytes;
// The payload of an end-to-end frame begins with the header of EEAP or EEPP; its data follows.
inline constexpr size_t kModuleHeaderBytes = 24;
inline constexpr size_t kMaxFrameDataBytes = kMaxFrameLength - kFrameTrailerBytes - kModuleHeaderBytes;

enum class FRAME_CLASS : uint8_t {
    kAck = 1,
    kNack = 2,
    kData = 3,
    kRelease = 5,
    kIpPacket = 6,
    kDns = 7,
    kLatencyProbe = 8,
    kAnnouncement = 10,
    kKeepalive = 11,
    kRouteProbe = 17,
    kSpareRouteProbe1 = 18,
    kSpareRouteProbe2 = 19,
    kMulticast = 20,
};

enum class FrameKind : uint8_t {
    kDatagramAck = 5,  // acknowledges an announcement and asks for UDT's datagram mode
    kOrdinary = 6,
    kAnnouncementAck = 7,
};

inline constexpr uint8_t kFrameVersion = 1;
// In the sub-type of a DATA frame: the sender is compensating for a slow direct path.
inline constexpr uint8_t kCompensateSubType = 4;

// The length field for a payload, and the size of the whole frame.
constexpr size_t FrameLengthFor(size_t payloadBytes) {
    return (payloadBytes + kFrameWordBytes - 1) / kFrameWordBytes * kFrameWordBytes + kFrameTrailerBytes;
}
constexpr size_t FrameBytesFor(size_t payloadBytes) { return kFrameHeaderBytes + FrameLengthFor(payloadBytes); }

struct FRAME_HEADER {
    uint8_t version = kFrameVersion;
    FrameKind kind = FrameKind::kOrdinary;
    bool learnRoute = false;  // the receiver is to note that the source lies behind the adjacent that sent this
    bool reply = false;
    FRAME_CLASS frameClass = {};
    uint8_t subType = 0;
    uint16_t length = 0;  // of everything behind the header
    QvrpAddr source = 0;
    QvrpAddr destination = 0;

    size_t FrameBytes() const { return kFrameHeaderBytes + length; }
};

inline bool StartsWithFrameSync(ByteView bytes) { return ByteReader(bytes).U32() == FRAME_SYNC; }

// Checks nothing; fields that `frame` does not cover read as zero.
inline FRAME_HEADER ReadFrameHeader(ByteView frame) {
    ByteReader in(frame, sizeof FRAME_SYNC);
    const uint8_t flags = in.U8();
    const uint8_t type = in.U8();
    return {.version = static_cast<uint8_t>(flags & 7),
            .kind = static_cast<FrameKind>(flags >> 3 & 7),
            .learnRoute = (flags & 0x40) != 0,
            .reply = (flags & 0x80) != 0,
            .frameClass = static_cast<FRAME_CLASS>(type >> 3),
            .subType = static_cast<uint8_t>(type & 7),
            .length = in.U16(),
            .source = in.U32(),
            .destination = in.U32()};
}

// Writes the header, and the trailer where its length puts it. False when the frame does not fit.
inline bool WriteFrameEnvelope(MutableBytes frame, const FRAME_HEADER& header) {
    ByteWriter out(frame);
    out.U32(FRAME_SYNC)
        .U8(static_cast<uint8_t>(header.version | static_cast<uint8_t>(header.kind) << 3 |
                                 (header.learnRoute ? 0x40 : 0) | (header.reply ? 0x80 : 0)))
        .U8(static_cast<uint8_t>(static_cast<uint8_t>(header.frameClass) << 3 | header.subType))
        .U16(header.length)
        .U32(header.source)
        .U32(header.destination);
    out.Seek(header.FrameBytes() - kFrameTrailerBytes);
    return out.U32(FRAME_TRAILER).Ok();
}

// What lies between the header and the trailer of exactly one frame, padding included.
template <class Byte>
std::span<Byte> FramePayload(std::span<Byte> frame) {
    constexpr size_t kEnvelopeBytes = kFrameHeaderBytes + kFrameTrailerBytes;
    if (frame.size() < kEnvelopeBytes) return {};
    return frame.subspan(kFrameHeaderBytes, frame.size() - kEnvelopeBytes);
}

}  // namespace orx
