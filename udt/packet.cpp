/*
 * Converts between datagrams and a header of four big-endian words with a payload behind it. A
 * CPacket only views its payload, so the bytes must outlive it; a ControlDatagram holds its own.
 */
#include "udt/packet.h"

namespace orx::udt {

std::optional<CPacket> CPacket::parse(ByteView datagram) {
    ByteReader in(datagram);
    // The braces make the reads run from left to right, in wire order.
    const std::array words{in.U32Be(), in.U32Be(), in.U32Be(), in.U32Be()};
    return in.Ok() ? std::optional(CPacket(words, in.Rest())) : std::nullopt;
}

CPacket CPacket::streamData(SeqNo number, uint32_t messageWord, bool retransmission, UDTSOCKET to, ByteView payload) {
    return {{static_cast<uint32_t>(number), messageWord, retransmission ? 1U : 0U, static_cast<uint32_t>(to)}, payload};
}

CPacket CPacket::secondStreamData(SeqNo counter, UDTSOCKET to, ByteView payload) {
    // The 0 as message word is what isSecondStream() looks for.
    return streamData(counter, 0, false, to, payload);
}

ByteView CPacket::write(MutableBytes room) const {
    ByteWriter out(room);
    for (const uint32_t word : words_) out.U32Be(word);
    return out.Bytes(payload_).Passed();
}

std::optional<uint32_t> CPacket::firstWord() const {
    ByteReader in(payload_);
    const uint32_t word = in.U32Be();
    return in.Ok() ? std::optional(word) : std::nullopt;
}

ControlDatagram::ControlDatagram(ControlType type, UDTSOCKET to, std::initializer_list<uint32_t> payload, AckTag tag) {
    // These four words form the header. For CTRL_ACK, type 2, the first is 0x80020000.
    appendWord(kMarkBit | uint32_t{type} << 16);
    appendWord(tag.generation);
    appendWord(tag.sequence);
    appendWord(to);
    for (const uint32_t word : payload) appendWord(word);
}

// `size_` is both the place of the next write and the length so far.
void ControlDatagram::appendWord(uint32_t word) { size_ = ByteWriter(storage_, size_).U32Be(word).Position(); }

void ControlDatagram::appendHalfWord(uint16_t half) { size_ = ByteWriter(storage_, size_).U16(half).Position(); }

}  // namespace orx::udt
