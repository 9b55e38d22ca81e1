// The tunnel's parsers alone: EEAP's segments, EEPP's frames with the joining of fragments and the packets that they
// carry, and the packets of the adapter. The first byte chooses the parser. Each parsed value is written again by our
// own writer where one exists, and must read the same.
#include <algorithm>
#include <map>
#include <utility>

#include "overlay/eepp_frame.h"
#include "overlay/qvtp/frame_parser.h"
#include "support/vos/test_runtime.h"
#include "support/wire.h"
#include "tunnel/eeap/segment.h"
#include "tunnel/eepp/reassembly.h"
#include "tunnel/eepp/tunnel_packet.h"
#include "tunnel/lwip/adapter_packet.h"

namespace orx {
namespace {

test::TestRuntime* runtime = nullptr;

bool Within(ByteView part, ByteView whole) {
    return part.empty() || (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

// The one bit of the flags that no field holds is the one that the writer leaves out.
void Segment(ByteView frame) {
    const std::optional<eeap::Segment> segment = eeap::ParseSegment(frame);
    if (!segment) return;
    const ByteView payload = FramePayload(frame);
    if (!Within(segment->data, payload) || segment->data.data() != payload.data() + kModuleHeaderBytes ||
        segment->data.size() != segment->wDataLen) {
        __builtin_trap();
    }
    test::Bytes written(segment->frame.FrameBytes());
    WriteFrameEnvelope(written, segment->frame);
    eeap::WriteSegmentHeader(FramePayload(MutableBytes(written)), *segment);
    std::ranges::copy(segment->data, written.begin() + kFrameHeaderBytes + kModuleHeaderBytes);

    constexpr size_t kFieldsAt = sizeof FRAME_SYNC;
    constexpr uint8_t kUnnamedFlag = 0x40;
    test::Bytes expected = test::Slice(frame, kFieldsAt, kFrameHeaderBytes - kFieldsAt + kModuleHeaderBytes);
    expected[kFrameHeaderBytes - kFieldsAt] &= ~kUnnamedFlag;
    if (test::Slice(written, kFieldsAt, expected.size()) != expected) __builtin_trap();
    const auto again = eeap::ParseSegment(written);
    if (!again || !std::ranges::equal(again->data, segment->data)) __builtin_trap();
}

// The writer always writes the plain IP header, its own lengths and no checksums.
void TunnelPacket(ByteView bytes) {
    const std::optional<TUNNEL_PACKET> packet = ParseTunnelPacket(bytes);
    if (!packet) return;
    if (!Within(packet->data, bytes) || AnnouncedTunnelPacketBytes(bytes) > bytes.size()) __builtin_trap();
    std::array<uint8_t, 2 * kMaxJoinedPacketBytes> buffer{};
    const MutableBytes written = WriteTunnelPacket(buffer, *packet);
    if (written.size() != kTunnelPacketHeaderBytes + packet->data.size()) __builtin_trap();
    const auto again = ParseTunnelPacket(written);
    if (!again || AnnouncedTunnelPacketBytes(written) != written.size() ||
        again->ip.typeOfService != packet->ip.typeOfService || again->ip.identification != packet->ip.identification ||
        again->ip.flagsAndOffset != packet->ip.flagsAndOffset || again->ip.timeToLive != packet->ip.timeToLive ||
        again->flow.source != packet->flow.source || again->flow.destination != packet->flow.destination ||
        again->flow.sourcePort != packet->flow.sourcePort ||
        again->flow.destinationPort != packet->flow.destinationPort || !std::ranges::equal(again->data, packet->data)) {
        __builtin_trap();
    }
}

// The frame that EEPP would send with this data reads as the same header and data.
void Rebuild(const FRAME_HEADER& frame, const EEPP_HEADER& header, ByteView data) {
    const EeppRoute route{.frameClass = FRAME_CLASS::kIpPacket,
                          .source = frame.source,
                          .destination = frame.destination,
                          .learnRoute = frame.learnRoute};
    const MsgPtr message = EEPP_BuildFrame(route, data, header.fragment);
    if (!message) __builtin_trap();
    const auto again = ParseEeppHeader(FRAME_Payload(*message));
    if (!qvtp::IsWholeFrame(FRAME_Bytes(*message)) || !again || again->fragment.id != header.fragment.id ||
        again->fragment.index != header.fragment.index || again->length != header.length ||
        !std::ranges::equal(FRAME_Payload(*message).subspan(kModuleHeaderBytes, again->length), data)) {
        __builtin_trap();
    }
}

// Steps of a byte that chooses the sender and may let the fragments expire, then a frame's payload behind its 16-bit
// length. As in EEPP, whole packets and fragments of a sender without a destination go on at once.
void EeppFrames(ByteView input) {
    constexpr uint8_t kSenders = 4;
    constexpr uint8_t kExpireBit = 0x80;
    Reassembly reassembly;
    std::map<std::pair<QvrpAddr, uint32_t>, std::array<test::Bytes, 2>> fed;
    for (ByteReader in(input); in.Remaining() > 0;) {
        const uint8_t step = in.U8();
        const size_t length = in.U16();
        const ByteView payload = in.Take(std::min(length, in.Remaining()));
        if ((step & kExpireBit) != 0) {
            runtime->Jump(std::chrono::seconds(16));
            reassembly.Expire();
            fed.clear();
        }
        const std::optional<EEPP_HEADER> header = ParseEeppHeader(payload);
        if (!header) continue;
        const ByteView data = payload.subspan(kModuleHeaderBytes, header->length);
        const FRAME_HEADER frame{.learnRoute = (step & 1) != 0, .source = 0x01000200U + step % kSenders};
        Rebuild(frame, *header, data);
        const FragmentMark fragment = header->fragment;
        if (fragment.id == 0 || fragment.index > 1 || (step & 0x40) != 0) {
            TunnelPacket(data);
            continue;
        }
        const auto packet = reassembly.Add(frame, fragment, data);
        std::array<test::Bytes, 2>& halves = fed[{frame.source, fragment.id}];
        halves[fragment.index] = test::Copy(data);
        if (!packet) continue;
        // The two halves in their order, the first with the header of whichever came first.
        if (test::Copy(packet->bytes) != test::Join({halves[0], halves[1]}) || packet->frame.source != frame.source) {
            __builtin_trap();
        }
        fed.erase({frame.source, fragment.id});
        TunnelPacket(packet->bytes);
    }
}

// The ones' complement sum of a datagram whose checksum is right.
bool SumsToZero(ByteView first, ByteView second = {}) {
    uint32_t sum = 0;
    test::Bytes bytes = test::Join({test::Copy(first), test::Copy(second)});
    if (bytes.size() % 2 != 0) bytes.push_back(0);
    for (size_t i = 0; i < bytes.size(); i += 2) sum += uint32_t{bytes[i]} << 8 | bytes[i + 1];
    while (sum > 0xFFFF) sum = (sum & 0xFFFF) + (sum >> 16);
    return sum == 0xFFFF;
}

bool HasRightChecksums(ByteView packet, const glue::IpHeader& ip) {
    const ByteView datagram = packet.subspan(ip.HeaderBytes(), ip.totalLength - ip.HeaderBytes());
    const test::Bytes pseudoHeader =
        test::Join({test::Slice(packet, 12, 8), test::Be(0, 1), test::Be(static_cast<uint8_t>(ip.protocol), 1),
                    test::Be(datagram.size(), 2)});
    return SumsToZero(packet.first(ip.HeaderBytes())) && SumsToZero(pseudoHeader, datagram);
}

// What the glue does with a packet from the host, and with one that goes back to it.
void AdapterPacket(ByteView bytes) {
    test::Bytes packet = test::Copy(bytes);
    const glue::IpHeader ip = glue::ReadIpHeader(packet);
    if (!glue::IsSound(ip, packet.size()) || ip.isFragment) return;
    if (ip.protocol == glue::IpProtocol::kTcp) {
        const glue::TcpHeader tcp = glue::ReadTcpHeader(packet, ip);
        const ConnectionKey moved{tcp.key.destinationAddress, tcp.key.sourceAddress,
                                  static_cast<uint16_t>(~tcp.key.sourcePort), tcp.key.destinationPort};
        glue::Readdress(packet, ip, moved);
        glue::FillChecksums(packet, ip);
        const glue::TcpHeader again = glue::ReadTcpHeader(packet, glue::ReadIpHeader(packet));
        if (again.key.sourceAddress != moved.sourceAddress ||
            again.key.destinationAddress != moved.destinationAddress || again.key.sourcePort != moved.sourcePort ||
            again.key.destinationPort != moved.destinationPort || again.isSyn != tcp.isSyn ||
            !HasRightChecksums(packet, ip)) {
            __builtin_trap();
        }
        return;
    }
    if (ip.protocol != glue::IpProtocol::kUdp || ip.totalLength != ip.HeaderBytes() + glue::ReadUdpLength(packet, ip)) {
        return;
    }
    // Into the tunnel's order and back.
    const glue::TcpHeader ports = glue::ReadTcpHeader(packet, ip);
    glue::SwapTunnelByteOrder(packet, ip);
    const auto tunnelled = ParseTunnelPacket(packet);
    if (!tunnelled || tunnelled->flow.source != ip.source || tunnelled->flow.destination != ip.destination ||
        tunnelled->flow.sourcePort != ports.key.sourcePort ||
        tunnelled->flow.destinationPort != ports.key.destinationPort) {
        __builtin_trap();
    }
    TunnelPacket(packet);
    glue::SwapTunnelByteOrder(packet, ip);
    if (packet != test::Copy(bytes)) __builtin_trap();
    glue::FillChecksums(packet, ip);
    if (!HasRightChecksums(packet, ip)) __builtin_trap();
}

constexpr void (*kParsers[])(ByteView) = {Segment, EeppFrames, TunnelPacket, AdapterPacket};

}  // namespace
}  // namespace orx

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace orx;
    // Never torn down: at exit the modules' own statics may have gone first.
    static test::TestRuntime& testRuntime = *new test::TestRuntime();
    runtime = &testRuntime;
    ByteReader in({data, size});
    const auto parse = kParsers[in.U8() % std::size(kParsers)];
    parse(in.Rest());
    testRuntime.log.Clear();
    return 0;
}
