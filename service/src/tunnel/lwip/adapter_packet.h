// IPv4 packets as they come from the host's adapter and go to it: checks, rewriting and checksums. Pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "bytes.h"
#include "tunnel/qproxy.h"

namespace orx::glue {

enum class IpProtocol : uint8_t { kIcmp = 1, kTcp = 6, kUdp = 17 };

// What the first bytes of a packet say, whether or not it is true.
struct IpHeader {
    uint8_t version = 0;
    uint8_t headerWords = 0;
    uint16_t totalLength = 0;
    bool isFragment = false;
    IpProtocol protocol = {};
    platform::Ipv4Address source = 0;
    platform::Ipv4Address destination = 0;

    bool IsIpv4() const { return version == 4; }
    size_t HeaderBytes() const { return headerWords * sizeof(uint32_t); }
};
IpHeader ReadIpHeader(ByteView packet);

// Whether the packet is IPv4, not too long, and has all the bytes that `ip` claims, a TCP or UDP header among them if
// it starts a datagram of those. The functions below take only such packets.
bool IsSound(const IpHeader& ip, size_t packetBytes);

struct TcpHeader {
    ConnectionKey key;
    bool isSyn = false;
};
TcpHeader ReadTcpHeader(ByteView packet, const IpHeader& ip);

// These write the addresses, and Readdress the ports as well. The checksums stay as they are.
void SetAddresses(MutableBytes packet, platform::Ipv4Address source, platform::Ipv4Address destination);
void Readdress(MutableBytes packet, const IpHeader& ip, const ConnectionKey& key);

uint16_t ReadUdpLength(ByteView packet, const IpHeader& ip);

// Turns a UDP packet into a TUNNEL_PACKET, or back.
void SwapTunnelByteOrder(MutableBytes packet, const IpHeader& ip);

// Those of the IP header and of the TCP or UDP behind it.
void FillChecksums(MutableBytes packet, const IpHeader& ip);

}  // namespace orx::glue
