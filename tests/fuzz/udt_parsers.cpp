// UDT's parsers alone: the packet header, the handshake, the acknowledgements and the loss report. Each parsed value is
// written again by our own writer, and must read the same.
#include <algorithm>

#include "support/wire.h"
#include "udt/ack.h"
#include "udt/handshake.h"

namespace orx::udt {
namespace {

constexpr UDTSOCKET kTo = 7;

// The packet's payload lies in `datagram`.
CPacket Reparse(const ControlDatagram& datagram) { return CPacket::parse(datagram.bytes()).value(); }

// The record, written again, holds the same words; the answer of a connected socket holds no usable record.
void Handshake(const CPacket& packet) {
    const std::optional<CHandShake> handshake = ParseHandshake(packet.payload());
    // Parsing must succeed exactly when the payload has kHandshakeBytes or more; extra bytes at
    // the end are no reason to refuse it.
    if (handshake.has_value() != (packet.payload().size() >= kHandshakeBytes)) __builtin_trap();
    if (!handshake) return;
    const bool isRepeat = handshake->requestType == RequestType::kRendezvousRepeat;
    if (IsRendezvousRepeat(packet.payload()) != isRepeat) __builtin_trap();
    const ControlDatagram written = BuildHandshake(*handshake, kTo);
    const CPacket again = Reparse(written);
    // The last 32-bit word of the handshake stays out of the comparison, so a difference there is
    // not an error.
    constexpr size_t kRecordBytes = kHandshakeBytes - sizeof(uint32_t);
    if (!again.is(CTRL_HANDSHAKE) || again.destination() != kTo ||
        !std::ranges::equal(again.payload().first(kRecordBytes), packet.payload().first(kRecordBytes))) {
        __builtin_trap();
    }
    // By the size check above, a payload fails to parse only when it is too short, so this answer
    // must be shorter than a handshake. IsRendezvousRepeat must still recognise it, and therefore
    // cannot depend on ParseHandshake.
    const ControlDatagram answer = BuildRepeatedAnswer(*handshake, kTo);
    const CPacket repeated = Reparse(answer);
    if (ParseHandshake(repeated.payload()) || IsRendezvousRepeat(repeated.payload()) != isRepeat) __builtin_trap();
}

bool Same(const std::optional<RateReport>& a, const std::optional<RateReport>& b) {
    // Presence is compared first, so once `a` is known to hold a value, `b` may be dereferenced
    // too.
    return a.has_value() == b.has_value() &&
           (!a || (a->arrivalRate == b->arrivalRate && a->linkCapacity == b->linkCapacity));
}

bool Same(const FullAck& a, const FullAck& b) {
    return a.tag.generation == b.tag.generation && a.tag.sequence == b.tag.sequence && a.ackNumber == b.ackNumber &&
           a.rttMicros == b.rttMicros && a.advertisedRate == b.advertisedRate && a.freePackets == b.freePackets &&
           Same(a.rates, b.rates) && a.received == b.received;
}

void Ack(const CPacket& packet) {
    // The light form is tried first and ends the check. A full acknowledgement must not pass for a
    // light one, which is tested again below on the rewritten packet.
    if (const std::optional<SeqNo> ackNumber = ParseLightAck(packet)) {
        if (ParseLightAck(Reparse(BuildLightAck(*ackNumber, kTo))) != ackNumber) __builtin_trap();
        return;
    }
    const std::optional<FullAck> ack = ParseFullAck(packet);
    // A list longer than any that a sender writes does not fit the writer's datagram.
    if (!ack || packet.payload().size() > kMaxControlPayloadBytes) return;
    // The format follows the packet's type, because the rewritten packet must carry the same
    // control type as the one read.
    const AckFormat format = packet.is(CTRL_COMPACT_ACK) ? AckFormat::kCompact : AckFormat::kFull;
    const ControlDatagram written = BuildFullAck(*ack, format, kTo);
    const CPacket again = Reparse(written);
    const std::optional<FullAck> reread = ParseFullAck(again);
    if (again.controlType() != packet.controlType() || ParseLightAck(again) || !reread || !Same(*reread, *ack)) {
        __builtin_trap();
    }
}

void Nak(const CPacket& packet) {
    // Compares the ranges and not the bytes, so a report may encode its range differently from our
    // writer.
    const std::optional<SeqRange> lost = ParseNak(packet);
    if (lost && ParseNak(Reparse(BuildNak(*lost, kTo))) != lost) __builtin_trap();
}

void Run(ByteView datagram) {
    const std::optional<CPacket> packet = CPacket::parse(datagram);
    // A datagram is refused only for being shorter than the header; whatever the header's bits
    // say, it must parse.
    if (packet.has_value() != (datagram.size() >= static_cast<size_t>(kHeaderBytes))) __builtin_trap();
    if (!packet) return;
    test::Bytes room(datagram.size());
    // Comes before the test for control packets, so that data packets too must be written back
    // byte for byte.
    if (!std::ranges::equal(packet->write(room), datagram)) __builtin_trap();
    if (!packet->isControl()) return;
    switch (packet->controlType()) {
        case CTRL_HANDSHAKE: Handshake(*packet); break;
        case CTRL_ACK:
        case CTRL_COMPACT_ACK: Ack(*packet); break;
        case CTRL_NAK: Nak(*packet); break;
        default:
            // For the remaining control types the first word must be there exactly when the
            // payload has four bytes for it.
            if (packet->firstWord().has_value() != (packet->payload().size() >= sizeof(uint32_t))) __builtin_trap();
            break;
    }
}

}  // namespace
}  // namespace orx::udt

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    orx::udt::Run({data, size});
    return 0;
}
