/*
 * Turns fuzz input into events for a live node: data and failures on its wires, overlay frames on
 * its links, and IP packets from the adapter. An action reads its choices from the input in a
 * fixed order, with the open-ended rest last, and does nothing if no suitable wire is open. To get
 * past the first checks, several actions build on what the node sent before. For TCP that memory
 * is hostConnections: OnAdapterWrite fills it from the stack's packets, AdapterTcp reads and
 * advances it, and ForgetHostConnections empties it.
 */
#include "harness/actions.h"

#include "harness/node.h"
#include "support/overlay/scripted_peer.h"
#include "tun_addresses.h"
#include "tunnel/lwip.h"
#include "vos/os_message.h"

namespace orx::fuzz {
namespace {

using test::Copy;

constexpr size_t kIpHeaderBytes = 20;
constexpr size_t kTcpHeaderBytes = 20;
constexpr size_t kUdpHeaderBytes = 8;
constexpr uint8_t kTcp = 6;
constexpr uint8_t kUdp = 17;
constexpr uint16_t kFirstHostPort = 50000;
constexpr uint16_t kHostPorts = 4;

// Where the stack's last packet to each of the host's ports left that connection.
struct Numbers {
    // The stack's acknowledgement number, where the host's next segment should start.
    uint32_t next = 0;
    // The number just past what the stack has sent, which the host should acknowledge.
    uint32_t expected = 0;
};
std::map<uint16_t, Numbers> hostConnections;

// Counts from the end of the list: with three open wires, a choice of 4 gives 1, the second to
// last. The choice is read even if nothing is open, so the bytes after it keep their meaning.
template <class Fits>
Wire* Pick(ByteReader& in, Fits fits) {
    std::vector<Wire*> open;
    for (Wire& wire : wires) {
        if (wire.state != Wire::State::kEnded && fits(wire)) open.push_back(&wire);
    }
    const uint8_t choice = in.U8();
    return open.empty() ? nullptr : open.rbegin()[choice % std::ssize(open)];
}

Wire* PickLink(ByteReader& in) { return PickWire(in, kMidQvtp, Wire::Kind::kStream); }

// Applies the changes by exclusive or, so zeros keep the original bytes. Where the changes run
// past the end, the added zeros take them over as they are.
Bytes Changed(Bytes bytes, size_t offset, ByteView changes) {
    bytes.resize(std::max(bytes.size(), offset + changes.size()));
    for (const uint8_t change : changes) bytes[offset++] ^= change;
    return bytes;
}

// Up to 2040 zeros, as the input says, make a short input into a long packet.
Bytes PaddedRest(ByteReader& in, size_t limit) {
    const size_t padding = in.U8() * size_t{8};
    Bytes bytes = Copy(in.Rest());
    bytes.resize(std::min(bytes.size() + padding, limit));
    return bytes;
}

// Mostly 1.
size_t ReadRunLength(ByteReader& in) {
    const size_t choice = in.U8();
    // 0xE0 gives 8 and 0xFF gives 132.
    return choice < 0xE0 ? 1 : (choice - 0xDE) * 4;
}

// One byte holds both class and subtype: 51 gives class 6 and subtype 3. The initializers run in
// the order written, so the payload, which uses up the input, has to come after the addresses.
test::WireFrame ReadFrame(ByteReader& in) {
    static constexpr QvrpAddr kNodes[] = {kDevice, kDevice + 1, kHome,      kHome + 1,  kTransit,
                                          0,       UINT32_MAX,  0x01000300, 0x01000002, kHomeProxyAddress};
    const uint8_t flags = in.U8();
    const uint8_t type = in.U8();
    return {.flags = flags,
            .frameClass = static_cast<uint8_t>(type / 8),
            .source = kNodes[in.U8() % std::size(kNodes)],
            .destination = kNodes[in.U8() % std::size(kNodes)],
            .payload = PaddedRest(in, kMaxFrameLength - kFrameTrailerBytes),
            .subType = static_cast<uint8_t>(type % 8)};
}

// On a kMidQudt link, classes 6 and 7 travel as datagrams; other frames go into the stream.
void Send(Wire& link, const test::WireFrame& frame) {
    const bool asDatagram = link.link.transport == kMidQudt && (frame.frameClass == 6 || frame.frameClass == 7);
    asDatagram ? link.DeliverDatagram({}, frame.Encode()) : link.Deliver(frame.Encode());
}

void FromAdapter(ByteView packet) {
    MsgPtr message = MSG_Alloc(kMidTun, packet.size());
    if (!message) return;
    ByteWriter(message->Payload()).Bytes(packet);
    message->ToMid = kMidLwip;
    MSG_Send(std::move(message));
    Settle();
}

// Puts a 20-byte IPv4 header before the datagram: no options, identification 0, fragmentation
// forbidden, 64 hops, checksum left at zero.
void FromHost(uint8_t protocol, platform::Ipv4Address destination, ByteView datagram) {
    Bytes packet(kIpHeaderBytes + datagram.size());
    ByteWriter out(packet);
    out.U16Be(0x4500).U16Be(packet.size()).U32Be(0x4000).U8(64).U8(protocol).U16(0);
    out.U32Be(kTunAdapterAddress).U32Be(destination).Bytes(datagram);
    FromAdapter(packet);
}

}  // namespace

Wire* PickWire(ByteReader& in, MID owner, Wire::Kind kind) {
    return Pick(in, [&](const Wire& wire) { return wire.link.owner == owner && wire.kind == kind; });
}

// The flags combine: 3 sends from the peer's next port and lays the input over the socket's own
// last datagram, so that values a reply must echo can stay right.
void SendDatagram(Wire& socket, ByteReader& in) {
    constexpr uint8_t kAsChanges = 1, kFromOtherPort = 2, kFromGateway = 4, kFromIpv6 = 8;
    const uint8_t how = in.U8();
    platform::Endpoint from = socket.peer;
    if ((how & kFromOtherPort) != 0) ++from.port;
    if ((how & kFromGateway) != 0) from.ipv4 = platform::MakeIpv4(192, 168, 7, 1);
    if ((how & kFromIpv6) != 0) from.family = platform::Family::kIpv6;
    const Bytes bytes = PaddedRest(in, kQcommReceiveBytes);
    socket.DeliverDatagram(from, (how & kAsChanges) != 0 ? Changed(socket.lastSent, 0, bytes) : bytes);
}

void Disturb(ByteReader& in) {
    enum class Event : uint8_t { kConnect, kClose, kFail, kStall, kCount };
    Wire* wire = Pick(in, [](const Wire&) { return true; });
    if (wire == nullptr) return;
    const auto event = static_cast<Event>(in.U8() % static_cast<uint8_t>(Event::kCount));
    // A listener can only be connected to, whatever event was chosen.
    if (event == Event::kConnect || wire->kind == Wire::Kind::kListener) return wire->Connect();
    if (event == Event::kStall) {
        wire->stalled = !wire->stalled;
    } else {
        // The end is orderly only for a close on a wire that is up with nothing left unread;
        // otherwise it counts as a failure.
        wire->End(event == Event::kClose && wire->state == Wire::State::kUp && wire->unread.empty());
    }
}

void LinkDatagram(ByteReader& in) {
    if (const Wire* link = PickLink(in)) link->DeliverDatagram({}, in.Rest());
}

void Frame(ByteReader& in) {
    if (Wire* link = PickLink(in)) Send(*link, ReadFrame(in));
}

// Sends a run of frames alike but for the packet number, which rises by one. The data length is
// made to match the payload first, so that the run is not lost to a wrong length.
void Segments(ByteReader& in) {
    constexpr size_t kDataLengthAt = 2, kPacketNumberAt = 8;
    Wire* link = PickLink(in);
    size_t count = ReadRunLength(in);
    test::WireFrame frame = ReadFrame(in);
    if (link == nullptr || frame.payload.size() < kModuleHeaderBytes) return;
    ByteWriter(frame.payload, kDataLengthAt).U16(frame.payload.size() - kModuleHeaderBytes);
    for (; count > 0; --count) {
        Send(*link, frame);
        ByteWriter(frame.payload, kPacketNumberAt).U16(ByteReader(frame.payload, kPacketNumberAt).U16() + 1);
    }
}

// Sends a frame that carries an IP packet, with the lengths in the module header and the IP header
// set to the packet's real size.
void PacketFrame(ByteReader& in) {
    constexpr size_t kDataLengthAt = 22, kIpLengthAt = 2, kUdpLengthAt = kIpHeaderBytes + 4;
    Wire* link = PickLink(in);
    test::WireFrame frame = ReadFrame(in);
    if (link == nullptr || frame.payload.size() < kModuleHeaderBytes) return;
    const MutableBytes packet = std::span(frame.payload).subspan(kModuleHeaderBytes);
    ByteWriter(frame.payload, kDataLengthAt).U16(packet.size());
    ByteWriter(packet, kIpLengthAt).U16Be(packet.size());
    ByteWriter(packet, kUdpLengthAt).U16(packet.size() - kIpHeaderBytes);
    Send(*link, frame);
}

void EchoFrame(ByteReader& in) {
    Wire* link = PickLink(in);
    const auto frameClass = static_cast<FRAME_CLASS>(in.U8() % 32);
    if (link != nullptr) Answer(*link, frameClass, in.Rest());
}

// Sends the node's last frame of this class back with source and destination swapped. Extracting
// it means that one frame is answered once at most. The changes come after the envelope is
// rewritten, so they can still spoil it, but they start behind the sync bytes.
void Answer(Wire& link, FRAME_CLASS frameClass, ByteView changes) {
    auto sent = link.lastFrames.extract(frameClass);
    if (!sent) return;
    FRAME_HEADER header = ReadFrameHeader(sent.mapped());
    std::swap(header.source, header.destination);
    WriteFrameEnvelope(sent.mapped(), header);
    link.Deliver(Changed(sent.mapped(), sizeof FRAME_SYNC, changes));
}

void AdapterPacket(ByteReader& in) { FromAdapter(PaddedRest(in, kMaxAdapterPacketBytes)); }

// Sends segments from one of four host ports, numbered relative to the connection's state: offsets
// of zero fit exactly. The fixed 12 bytes hold ports and numbers; the input supplies the rest of
// the header and the data.
void AdapterTcp(ByteReader& in) {
    const uint16_t port = kFirstHostPort + in.U8() % kHostPorts;
    size_t count = ReadRunLength(in);
    const auto sequenceOffset = static_cast<int16_t>(in.U16());
    const auto acknowledgedOffset = static_cast<int16_t>(in.U16());
    // From the header length on.
    const Bytes rest = PaddedRest(in, kMaxAdapterPacketBytes - kIpHeaderBytes - 12);
    for (Bytes segment(12 + rest.size()); count > 0; --count) {
        // Copied anew for each segment, since FromHost can lead the stack to answer and
        // OnAdapterWrite to change the entry. The advance below comes before FromHost, so that
        // such an answer has the last word.
        const Numbers numbers = hostConnections[port];
        ByteWriter out(segment);
        out.U16Be(port).U16Be(443).U32Be(numbers.next + sequenceOffset).U32Be(numbers.expected + acknowledgedOffset);
        out.Bytes(rest);
        // The stack may put its acknowledgement off.
        hostConnections[port].next += segment.size() - std::min(segment.size(), kTcpHeaderBytes);
        FromHost(kTcp, platform::MakeIpv4(203, 0, 113, 5), segment);
    }
}

// Destination and port come straight from the input. A UDP checksum of zero means none over IPv4.
void AdapterUdp(ByteReader& in) {
    const uint16_t port = kFirstHostPort + in.U8() % kHostPorts;
    const platform::Ipv4Address destination = in.U32Be();
    const uint16_t destinationPort = in.U16Be();
    const Bytes data = PaddedRest(in, kMaxAdapterPacketBytes - kIpHeaderBytes - kUdpHeaderBytes);
    Bytes datagram(kUdpHeaderBytes + data.size());
    ByteWriter(datagram).U16Be(port).U16Be(destinationPort).U16Be(datagram.size()).U16(0).Bytes(data);
    FromHost(kUdp, destination, datagram);
}

void OnAdapterWrite(const uint8_t* packet, uint32_t length) {
    constexpr size_t kProtocolAt = 9;
    constexpr uint8_t kSynOrFin = 0x03;
    if (length < kIpHeaderBytes || length > kMaxAdapterPacketBytes) __builtin_trap();
    const Bytes bytes(packet, packet + length);
    if (bytes[kProtocolAt] != kTcp) return;

    ByteReader in(bytes, kIpHeaderBytes + sizeof(uint16_t));
    // The stack's destination port is the host's own, the same key that AdapterTcp uses.
    Numbers& numbers = hostConnections[in.U16Be()];
    const uint32_t sequence = in.U32Be();
    numbers.next = in.U32Be();
    const size_t dataBytes = length - kIpHeaderBytes - in.U8() / 16 * sizeof(uint32_t);
    // SYN or FIN takes up one number. With sequence 1000, 140 bytes in all and two headers of 20,
    // the next number is 1100, or 1101 with either flag.
    numbers.expected = sequence + dataBytes + ((in.U8() & kSynOrFin) != 0 ? 1 : 0);
}

// Afterwards a port starts from zeros again, so numbers from an earlier stack do not carry over.
void ForgetHostConnections() { hostConnections.clear(); }

}  // namespace orx::fuzz
