#include "tunnel/lwip/adapter_packet.h"

#include <lwip/inet_chksum.h>

#include <algorithm>
#include <array>

#include "tunnel/lwip.h"

namespace orx::glue {
namespace {

constexpr size_t kMinIpHeaderBytes = 20;
constexpr size_t kIpChecksumAt = 10;
constexpr size_t kIpAddressesAt = 12;
constexpr size_t kIpAddressesBytes = 8;
constexpr uint16_t kMoreFragmentsAndOffset = 0x3FFF;

constexpr size_t kMinTcpHeaderBytes = 20;
constexpr size_t kTcpFlagsAt = 13;
constexpr size_t kTcpChecksumAt = 16;
constexpr uint8_t kSynFlag = 0x02;

constexpr size_t kUdpHeaderBytes = 8;
constexpr size_t kUdpLengthAt = 4;
constexpr size_t kUdpChecksumAt = 6;

size_t TransportHeaderBytes(const IpHeader& ip) {
    if (ip.isFragment) return 0;
    if (ip.protocol == IpProtocol::kTcp) return kMinTcpHeaderBytes;
    return ip.protocol == IpProtocol::kUdp ? kUdpHeaderBytes : 0;
}

// In the byte order of the data, and so to be stored as it is.
uint16_t Checksum(ByteView bytes) { return inet_chksum(bytes.data(), static_cast<u16_t>(bytes.size())); }

uint16_t PseudoHeaderSum(ByteView packet, IpProtocol protocol, size_t length) {
    std::array<uint8_t, kIpAddressesBytes + 2 * sizeof(uint16_t)> pseudoHeader{};
    ByteWriter(pseudoHeader)
        .Bytes(packet.subspan(kIpAddressesAt, kIpAddressesBytes))
        .U16Be(static_cast<uint8_t>(protocol))
        .U16Be(static_cast<uint16_t>(length));
    return static_cast<uint16_t>(~Checksum(pseudoHeader));
}

}  // namespace

IpHeader ReadIpHeader(ByteView packet) {
    ByteReader in(packet);
    IpHeader ip;
    const uint8_t versionAndLength = in.U8();
    ip.version = versionAndLength >> 4;
    ip.headerWords = versionAndLength & 0x0F;
    in.Skip(sizeof(uint8_t));  // type of service
    ip.totalLength = in.U16Be();
    in.Skip(sizeof(uint16_t));  // identification
    ip.isFragment = (in.U16Be() & kMoreFragmentsAndOffset) != 0;
    in.Skip(sizeof(uint8_t));  // time to live
    ip.protocol = static_cast<IpProtocol>(in.U8());
    in.Seek(kIpAddressesAt);
    ip.source = in.U32Be();
    ip.destination = in.U32Be();
    return ip;
}

bool IsSound(const IpHeader& ip, size_t packetBytes) {
    return ip.IsIpv4() && packetBytes <= kMaxAdapterPacketBytes && ip.totalLength <= packetBytes &&
           ip.HeaderBytes() >= kMinIpHeaderBytes && ip.HeaderBytes() + TransportHeaderBytes(ip) <= ip.totalLength;
}

TcpHeader ReadTcpHeader(ByteView packet, const IpHeader& ip) {
    ByteReader in(packet.subspan(ip.HeaderBytes()));
    const ConnectionKey key{ip.source, ip.destination, in.U16Be(), in.U16Be()};
    in.Seek(kTcpFlagsAt);
    return {.key = key, .isSyn = (in.U8() & kSynFlag) != 0};
}

void SetAddresses(MutableBytes packet, platform::Ipv4Address source, platform::Ipv4Address destination) {
    ByteWriter(packet, kIpAddressesAt).U32Be(source).U32Be(destination);
}

void Readdress(MutableBytes packet, const IpHeader& ip, const ConnectionKey& key) {
    SetAddresses(packet, key.sourceAddress, key.destinationAddress);
    ByteWriter(packet, ip.HeaderBytes()).U16Be(key.sourcePort).U16Be(key.destinationPort);
}

uint16_t ReadUdpLength(ByteView packet, const IpHeader& ip) {
    return ByteReader(packet, ip.HeaderBytes() + kUdpLengthAt).U16Be();
}

void SwapTunnelByteOrder(MutableBytes packet, const IpHeader& ip) {
    for (ByteWriter addresses(packet.subspan(kIpAddressesAt, kIpAddressesBytes)); addresses.Remaining() > 0;) {
        std::ranges::reverse(addresses.Take(sizeof(uint32_t)));
    }
    for (ByteWriter portsAndLength(packet.subspan(ip.HeaderBytes(), kUdpChecksumAt)); portsAndLength.Remaining() > 0;) {
        std::ranges::reverse(portsAndLength.Take(sizeof(uint16_t)));
    }
}

void FillChecksums(MutableBytes packet, const IpHeader& ip) {
    const MutableBytes header = packet.first(ip.HeaderBytes());
    ByteWriter(header, kIpChecksumAt).U16(0);
    ByteWriter(header, kIpChecksumAt).U16(Checksum(header));

    // With the pseudo-header's sum in the checksum field, one pass over the datagram takes in both.
    const bool isUdp = ip.protocol == IpProtocol::kUdp;
    const size_t checksumAt = isUdp ? kUdpChecksumAt : kTcpChecksumAt;
    const MutableBytes datagram = packet.subspan(header.size(), ip.totalLength - header.size());
    ByteWriter(datagram, checksumAt).U16(PseudoHeaderSum(packet, ip.protocol, datagram.size()));
    const uint16_t checksum = Checksum(datagram);
    // To UDP, zero means that there is no checksum.
    ByteWriter(datagram, checksumAt).U16(isUdp && checksum == 0 ? UINT16_MAX : checksum);
}

}  // namespace orx::glue
