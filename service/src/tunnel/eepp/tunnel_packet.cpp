#include "tunnel/eepp/tunnel_packet.h"

namespace orx {
namespace {

constexpr uint8_t kPlainIpv4Header = 0x45;
constexpr uint8_t kHeaderWordsMask = 0x0F;
constexpr uint8_t kProtocolUdp = 17;
constexpr size_t kAddressesOffset = 12;
constexpr size_t kUdpLengthOffset = 4;
constexpr size_t kChecksumBytes = 2;

size_t ReadIpHeaderBytes(ByteReader& in) { return (in.U8() & kHeaderWordsMask) * sizeof(uint32_t); }

}  // namespace

std::optional<TUNNEL_PACKET> ParseTunnelPacket(ByteView bytes) {
    ByteReader in(bytes);
    TUNNEL_PACKET packet;
    const size_t ipHeaderBytes = ReadIpHeaderBytes(in);
    packet.ip.typeOfService = in.U8();
    const size_t totalLength = in.U16Be();
    packet.ip.identification = in.U16Be();
    packet.ip.flagsAndOffset = in.U16Be();
    packet.ip.timeToLive = in.U8();
    in.Seek(kAddressesOffset);
    packet.flow.source = in.U32();
    packet.flow.destination = in.U32();

    in.Seek(ipHeaderBytes);
    packet.flow.sourcePort = in.U16();
    packet.flow.destinationPort = in.U16();
    const size_t udpLength = in.U16();
    in.Skip(kChecksumBytes);
    if (ipHeaderBytes < kPlainIpHeaderBytes || totalLength > bytes.size() || udpLength < kTunnelUdpHeaderBytes ||
        ipHeaderBytes + udpLength > totalLength) {
        return std::nullopt;
    }
    packet.data = in.Take(udpLength - kTunnelUdpHeaderBytes);
    return in.Ok() ? std::optional(packet) : std::nullopt;
}

size_t AnnouncedTunnelPacketBytes(ByteView bytes) {
    ByteReader in(bytes);
    const size_t ipHeaderBytes = ReadIpHeaderBytes(in);
    in.Seek(ipHeaderBytes + kUdpLengthOffset);
    return ipHeaderBytes + in.U16();
}

MutableBytes WriteTunnelPacket(MutableBytes buffer, const TUNNEL_PACKET& packet) {
    ByteWriter out(buffer);
    out.U8(kPlainIpv4Header)
        .U8(packet.ip.typeOfService)
        .U16Be(static_cast<uint16_t>(kTunnelPacketHeaderBytes + packet.data.size()))
        .U16Be(packet.ip.identification)
        .U16Be(packet.ip.flagsAndOffset)
        .U8(packet.ip.timeToLive)
        .U8(kProtocolUdp)
        .Zeros(kChecksumBytes)
        .U32(packet.flow.source)
        .U32(packet.flow.destination);
    out.U16(packet.flow.sourcePort)
        .U16(packet.flow.destinationPort)
        .U16(static_cast<uint16_t>(kTunnelUdpHeaderBytes + packet.data.size()))
        .Zeros(kChecksumBytes)
        .Bytes(packet.data);
    return out.Ok() ? out.Passed() : MutableBytes{};
}

}  // namespace orx
