// A UDP packet as it travels in EEPP's frames: laid out as on the wire, but with the addresses, the ports and the UDP
// length little-endian, and the checksums not kept up. Pure functions.
#pragma once

#include <cstdint>
#include <optional>

#include "bytes.h"
#include "platform/address.h"

namespace orx {

inline constexpr size_t kPlainIpHeaderBytes = 20;
inline constexpr size_t kTunnelUdpHeaderBytes = 8;
inline constexpr size_t kTunnelPacketHeaderBytes = kPlainIpHeaderBytes + kTunnelUdpHeaderBytes;

struct UdpFlow {
    platform::Ipv4Address source = 0;
    platform::Ipv4Address destination = 0;
    uint16_t sourcePort = 0;
    uint16_t destinationPort = 0;

    UdpFlow Reversed() const { return {destination, source, destinationPort, sourcePort}; }
};

// The fields of the IP header that the tunnel only passes on.
struct IpFields {
    uint8_t typeOfService = 0;
    uint16_t identification = 0;
    uint16_t flagsAndOffset = 0;
    uint8_t timeToLive = 0;
};

struct TUNNEL_PACKET {
    IpFields ip{};
    UdpFlow flow{};
    ByteView data{};
};

// Nothing unless both headers and all the data that the UDP length announces lie within the IP length, and that
// within `bytes`.
std::optional<TUNNEL_PACKET> ParseTunnelPacket(ByteView bytes);

// Where the datagram ends if the lengths of the IP header and of the UDP datagram are believed.
size_t AnnouncedTunnelPacketBytes(ByteView bytes);

// The packet, written to the start of `buffer`; empty when it does not fit.
MutableBytes WriteTunnelPacket(MutableBytes buffer, const TUNNEL_PACKET& packet);

}  // namespace orx
