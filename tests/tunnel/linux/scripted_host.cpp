#include "scripted_host.h"

#include <gtest/gtest.h>

#include "tunnel/lwip.h"
#include "vos/os_message.h"

namespace orx::test::stream {
namespace {

constexpr size_t kMss = 1316;

bool SumsToAllOnes(const Bytes& bytes) {
    uint32_t sum = 0;
    const uint8_t* byte = bytes.data();
    for (size_t at = 0, size = bytes.size(); at < size; ++at) sum += at % 2 == 0 ? byte[at] << 8 : byte[at];
    return sum % 0xFFFF == 0;
}

// Returns whether the packet calls for an acknowledgement.
bool TakePacket(HostConnection& host, const Bytes& packet) {
    EXPECT_TRUE(HasValidChecksums(packet));
    ByteReader in(packet, 24);
    const uint32_t sequence = in.U32Be();
    const uint32_t acknowledged = in.U32Be();
    const Bytes data = Copy(ByteView(packet).subspan(20 + (in.U8() >> 4) * 4U));
    const uint8_t flags = in.U8();
    host.sendLimit = acknowledged + in.U16Be();

    if ((flags & HostConnection::kSyn) != 0) {
        host.sawSynAck = true;
        host.expected = sequence + 1;
        return true;
    }
    if (sequence != host.expected || data.size() > host.window) return false;
    const bool isFin = (flags & HostConnection::kFin) != 0;
    host.received.insert(host.received.end(), data.begin(), data.end());
    host.expected += static_cast<uint32_t>(data.size()) + (isFin ? 1 : 0);
    host.sawFin |= isFin;
    host.sawReset |= (flags & HostConnection::kRst) != 0;
    return isFin || !data.empty();
}

}  // namespace

std::vector<Bytes> toHost;

void CaptureAdapterWrites() {
    toHost.clear();
    LWIP_SetTunWriteCallback(
        [](const uint8_t* packet, uint32_t length) { toHost.emplace_back(packet, packet + length); });
}

bool FromAdapter(const Bytes& packet) {
    MsgPtr message = MSG_Alloc(kMidTun, packet.size());
    ByteWriter(message->Payload()).Bytes(packet);
    return LWIP_OnMessage(message);
}

bool HasValidChecksums(const Bytes& packet) {
    const size_t length = packet.size() - 20;
    return SumsToAllOnes(Slice(packet, 0, 20)) &&
           SumsToAllOnes(Join({Slice(packet, 12, 8), Be(packet[9], 2), Be(length, 2), Slice(packet, 20, length)}));
}

void HostConnection::Send(uint8_t flags, const Bytes& data) {
    const Bytes options = (flags & kSyn) != 0 ? Hex("0204 05b4") : Bytes{};
    FromAdapter(Join({Hex("4500"), Be(40 + options.size() + data.size(), 2), Hex("0000 4000 4006 0000"), Be(source, 4),
                      Be(destination, 4), Be(sourcePort, 2), Be(destinationPort, 2), Be(next, 4), Be(expected, 4),
                      Be((20 + options.size()) * 4, 1), Be(flags, 1), Be(window, 2), Be(0, 4), options, data}));
    next += static_cast<uint32_t>(data.size()) + ((flags & (kSyn | kFin)) != 0 ? 1 : 0);
}

bool HostConnection::Connect() {
    Send(kSyn);
    Receive();
    return sawSynAck;
}

size_t HostConnection::Write(const Bytes& data) {
    ByteReader in(data);
    for (Take(); in.Remaining() > 0 && next != sendLimit; Take()) {
        Send(kAck, Copy(in.Take(std::min({in.Remaining(), kMss, size_t{sendLimit - next}}))));
    }
    return in.Position();
}

bool HostConnection::Take() {
    bool needsAck = false;
    std::erase_if(toHost, [&](const Bytes& packet) {
        ByteReader in(packet, 12);
        const bool isMine = in.U32Be() == destination && in.U32Be() == source && in.U16Be() == destinationPort &&
                            in.U16Be() == sourcePort;
        if (isMine) needsAck |= TakePacket(*this, packet);
        return isMine;
    });
    return needsAck;
}

void HostConnection::Receive() {
    while (Take() && !sawReset) Send(kAck);
}

}  // namespace orx::test::stream
