#include "overlay/qvtp/link_frames.h"

namespace orx::qvtp {
namespace {

constexpr size_t kAnnouncementBytes = 152;
constexpr size_t kAnnouncementHeadBytes = 12;  // what every receiver needs
constexpr size_t kPrioritiesOffset = 60;
constexpr size_t kBwpriorOffset = kPrioritiesOffset + 1;
constexpr size_t kSecondTimestampOffset = 96;
constexpr size_t kKeepaliveBytes = 12;

constexpr uint8_t kCongestedFlag = 0x40;
constexpr uint8_t kTypeMask = 3;
constexpr uint8_t kOffersDatagrams = 1;
constexpr uint8_t kTimestampComesFirst = 2;

uint8_t ClientKindByte(LinkType type) {
    return static_cast<uint8_t>(type) | static_cast<uint8_t>(LinkRole::kClient) << 2 |
           static_cast<uint8_t>(LinkStatus::kUp) << 4;
}

// Returns the payload, zeroed.
MutableBytes BeginFrame(MutableBytes frame, LinkEnds ends, FRAME_HEADER header, size_t payloadBytes) {
    header.learnRoute = true;
    header.length = static_cast<uint16_t>(FrameLengthFor(payloadBytes));
    header.source = ends.source;
    header.destination = ends.destination;
    WriteFrameEnvelope(frame, header);
    const MutableBytes payload = frame.subspan(kFrameHeaderBytes, payloadBytes);
    std::ranges::fill(payload, uint8_t{0});
    return payload;
}

}  // namespace

std::optional<Announcement> ParseAnnouncement(ByteView payload) {
    if (payload.size() < kAnnouncementHeadBytes) return std::nullopt;
    std::array<uint8_t, kAnnouncementBytes> whole{};
    ByteWriter(whole).Bytes(payload.first(std::min(payload.size(), whole.size())));
    ByteReader in(whole);
    const QvrpAddr node = in.U32();
    const uint32_t firstTimestamp = in.U32();
    in.Skip(sizeof(Announcer::state));
    const uint8_t kind = in.U8();
    const uint8_t capabilities = in.U8();
    const uint8_t subSlot = in.U8();
    const bool timestampComesFirst = (capabilities & kTimestampComesFirst) != 0;
    return Announcement{
        .node = node,
        .type = static_cast<LinkType>(kind & kTypeMask),
        .offersDatagrams = (capabilities & kOffersDatagrams) != 0,
        .subSlot = subSlot,
        .bwprior = ByteReader(whole, kBwpriorOffset).U8(),
        .sessionTimestamp = timestampComesFirst ? firstTimestamp : ByteReader(whole, kSecondTimestampOffset).U32()};
}

std::optional<Keepalive> ParseKeepalive(ByteView payload) {
    ByteReader in(payload);
    const Keepalive keepalive{.sequence = in.U32(), .sentAtMicros = in.U64()};
    return in.Ok() ? std::optional(keepalive) : std::nullopt;
}

size_t WriteAnnouncement(MutableBytes frame, LinkEnds ends, const Announcer& announcer) {
    const MutableBytes payload =
        BeginFrame(frame, ends, {.frameClass = FRAME_CLASS::kAnnouncement}, kAnnouncementBytes);
    ByteWriter(payload)
        .U32(ends.source)
        .U32(announcer.sessionTimestamp)
        .U8(static_cast<uint8_t>(announcer.state) | (announcer.congested ? kCongestedFlag : 0))
        .U8(ClientKindByte(announcer.type))
        .U8(kTimestampComesFirst | (announcer.type == LinkType::kUdt ? kOffersDatagrams : 0));
    ByteWriter(payload, kPrioritiesOffset).U8(announcer.fwprior).U8(announcer.bwprior);
    ByteWriter(payload, kSecondTimestampOffset).U32(announcer.sessionTimestamp);
    return FrameBytesFor(kAnnouncementBytes);
}

size_t WriteAnnouncementAck(MutableBytes frame, LinkEnds ends) {
    BeginFrame(frame, ends,
               {.kind = FrameKind::kAnnouncementAck, .reply = true, .frameClass = FRAME_CLASS::kAnnouncement}, 0);
    return FrameBytesFor(0);
}

size_t WriteKeepalive(MutableBytes frame, LinkEnds ends, const Keepalive& keepalive, bool reply) {
    ByteWriter(BeginFrame(frame, ends, {.reply = reply, .frameClass = FRAME_CLASS::kKeepalive}, kKeepaliveBytes))
        .U32(keepalive.sequence)
        .U64(keepalive.sentAtMicros);
    return FrameBytesFor(kKeepaliveBytes);
}

}  // namespace orx::qvtp
