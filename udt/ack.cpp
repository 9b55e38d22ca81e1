#include "udt/ack.h"

namespace orx::udt {
namespace {

constexpr uint32_t kHasRates = 1U << 30;
constexpr uint32_t kHasList = 1U << 31;
constexpr uint32_t kFreePacketsMask = kHasRates - 1;
constexpr uint32_t kCompactSingle = 0x8000;

// A list in either format is a run of entries: a marked one is a single packet, an unmarked one starts a range.
struct ListFormat {
    uint32_t singleMark;
    SeqNo origin;

    static ListFormat of(AckFormat format, SeqNo ackNumber) {
        return format == AckFormat::kCompact ? ListFormat{kCompactSingle, ackNumber} : ListFormat{kMarkBit, 0};
    }
    uint32_t entryOf(SeqNo number) const { return SeqAdd(number, -origin); }
    SeqNo numberOf(uint32_t entry) const { return SeqAdd(origin, static_cast<int32_t>(entry & ~singleMark)); }
};

std::vector<uint32_t> ToEntries(const std::vector<SeqRange>& ranges, ListFormat list) {
    std::vector<uint32_t> entries;
    for (const SeqRange& range : ranges) {
        entries.push_back(list.entryOf(range.first) | (range.isSingle() ? list.singleMark : 0));
        if (!range.isSingle()) entries.push_back(list.entryOf(range.last));
    }
    return entries;
}

std::vector<SeqRange> ToRanges(const std::vector<uint32_t>& entries, ListFormat list) {
    std::vector<SeqRange> ranges;
    for (size_t i = 0; i < entries.size(); ++i) {
        const SeqNo first = list.numberOf(entries[i]);
        if (entries[i] & list.singleMark) {
            ranges.push_back({first, first});
        } else if (++i < entries.size()) {
            ranges.push_back({first, list.numberOf(entries[i])});
        }
    }
    return ranges;
}

void AppendEntries(ControlDatagram& datagram, const std::vector<uint32_t>& entries, AckFormat format) {
    if (format == AckFormat::kFull) {
        for (const uint32_t entry : entries) datagram.appendWord(entry);
        return;
    }
    for (size_t i = 0; i + 1 < entries.size(); i += 2) datagram.appendWord(entries[i + 1] << 16 | entries[i]);
    if (entries.size() % 2 != 0) datagram.appendHalfWord(static_cast<uint16_t>(entries.back()));
}

std::vector<uint32_t> ReadEntries(ByteReader& in, AckFormat format) {
    std::vector<uint32_t> entries;
    while (in.Remaining() >= sizeof(uint32_t)) {
        const uint32_t word = in.U32Be();
        if (format == AckFormat::kFull) {
            entries.push_back(word);
        } else {
            entries.push_back(word & 0xFFFF);
            entries.push_back(word >> 16);
        }
    }
    if (format == AckFormat::kCompact && in.Remaining() >= sizeof(uint16_t)) entries.push_back(in.U16());
    return entries;
}

}  // namespace

ControlDatagram BuildFullAck(const FullAck& ack, AckFormat format, UDTSOCKET to) {
    ControlDatagram datagram(format == AckFormat::kCompact ? CTRL_COMPACT_ACK : CTRL_ACK, to, {}, ack.tag);
    datagram.appendWord(ack.ackNumber);
    datagram.appendWord(ack.rttMicros);
    datagram.appendWord(ack.advertisedRate | kMarkBit);
    datagram.appendWord((ack.freePackets & kFreePacketsMask) | (ack.rates ? kHasRates : 0) |
                        (ack.received.empty() ? 0 : kHasList));
    if (ack.rates) {
        datagram.appendWord(ack.rates->arrivalRate);
        datagram.appendWord(ack.rates->linkCapacity);
    }
    AppendEntries(datagram, ToEntries(ack.received, ListFormat::of(format, ack.ackNumber)), format);
    return datagram;
}

ControlDatagram BuildLightAck(SeqNo ackNumber, UDTSOCKET to) {
    return {CTRL_ACK, to, {static_cast<uint32_t>(ackNumber)}};
}

ControlDatagram BuildNak(SeqRange lost, UDTSOCKET to) {
    ControlDatagram datagram(CTRL_NAK, to, {});
    if (!lost.isSingle()) datagram.appendWord(lost.first | kMarkBit);
    datagram.appendWord(lost.last);
    return datagram;
}

std::optional<FullAck> ParseFullAck(const CPacket& packet) {
    ByteReader in(packet.payload());
    FullAck ack{
        .tag = packet.ackTag(), .ackNumber = ToSeqNo(in.U32Be()), .rttMicros = static_cast<int32_t>(in.U32Be())};
    if (const uint32_t rate = in.U32Be(); rate & kMarkBit)
        ack.advertisedRate = static_cast<PacketRate>(rate & ~kMarkBit);
    const uint32_t roomAndFlags = in.U32Be();
    ack.freePackets = roomAndFlags & kFreePacketsMask;
    if (roomAndFlags & kHasRates) {
        ack.rates = RateReport{static_cast<PacketRate>(in.U32Be()), static_cast<PacketRate>(in.U32Be())};
    }
    if (!in.Ok()) return std::nullopt;

    if (roomAndFlags & kHasList) {
        const AckFormat format = packet.is(CTRL_COMPACT_ACK) ? AckFormat::kCompact : AckFormat::kFull;
        ack.received = ToRanges(ReadEntries(in, format), ListFormat::of(format, ack.ackNumber));
    }
    return ack;
}

std::optional<SeqNo> ParseLightAck(const CPacket& packet) {
    if (packet.payload().size() != sizeof(uint32_t)) return std::nullopt;
    return ToSeqNo(ByteReader(packet.payload()).U32Be());
}

std::optional<SeqRange> ParseNak(const CPacket& packet) {
    ByteReader in(packet.payload());
    const SeqNo first = ToSeqNo(in.U32Be());
    const SeqNo last = in.Remaining() == 0 ? first : ToSeqNo(in.U32Be());
    return in.Ok() ? std::optional(SeqRange{first, last}) : std::nullopt;
}

}  // namespace orx::udt
