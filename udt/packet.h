// The packet header, and the building of control packets. docs/protocol.md describes the wire format.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>

#include "bytes.h"
#include "udt/sequence.h"
#include "udt/types.h"

namespace orx::udt {

inline constexpr int32_t kUdpIpHeaderBytes = 28;
inline constexpr int32_t kHeaderBytes = 16;
inline constexpr int32_t kMinMss = 80;
// A full ACK with rates and the longest list. Control packets are not cut to the MSS.
inline constexpr size_t kMaxControlPayloadBytes = 1228;
// Bit 31, with which a word marks a control packet, a single number in a list, or a field as present.
inline constexpr uint32_t kMarkBit = 1U << 31;

// The user bytes that one data packet carries.
constexpr size_t BlockSizeOf(int32_t mss) { return mss - kUdpIpHeaderBytes - kHeaderBytes; }

enum ControlType : uint16_t {
    CTRL_KEEPALIVE = 1,
    CTRL_ACK = 2,
    CTRL_NAK = 3,
    CTRL_CONGESTION_WARNING = 4,
    CTRL_SHUTDOWN = 5,
    CTRL_ACK2 = 6,
    CTRL_MSG_DROP = 7,
    CTRL_PEER_ERROR = 8,
    CTRL_HANDSHAKE = 100,
    CTRL_RCVBUF_NOTICE = 1000,
    CTRL_RCVBUF_NOTICE_ACK = 1001,
    CTRL_ACK_FORMAT_OFFER = 1002,
    CTRL_ACK_FORMAT_REPLY = 1003,
    CTRL_COMPACT_ACK = 2002,
    CTRL_USER = 0x7FFF,
};

// Names one full ACK, and comes back in its echo.
struct AckTag {
    SeqNo generation = 0;  // rises with each ACK that covers new data
    SeqNo sequence = 0;    // rises with each ACK
};

// A packet whose payload lies elsewhere, as it is on the wire.
class CPacket {
public:
    // Nothing for a datagram shorter than the header.
    static std::optional<CPacket> parse(ByteView datagram);
    static CPacket streamData(SeqNo number, uint32_t messageWord, bool retransmission, UDTSOCKET to, ByteView payload);
    static CPacket secondStreamData(SeqNo counter, UDTSOCKET to, ByteView payload);

    // Returns the part of `room` that the packet fills.
    ByteView write(MutableBytes room) const;

    bool isControl() const { return (words_[0] & kMarkBit) != 0; }
    bool is(ControlType type) const { return isControl() && controlType() == type; }
    // 0 addresses the port's listener or a connecting socket.
    UDTSOCKET destination() const { return static_cast<UDTSOCKET>(words_[3]); }
    ByteView payload() const { return payload_; }

    // Data packets.
    SeqNo sequence() const { return ToSeqNo(words_[0]); }
    bool isSecondStream() const { return words_[1] == 0; }
    bool isRetransmission() const { return words_[2] == 1; }

    // Control packets.
    ControlType controlType() const { return static_cast<ControlType>((words_[0] & ~kMarkBit) >> 16); }
    uint16_t subType() const { return static_cast<uint16_t>(words_[0]); }
    AckTag ackTag() const { return {ToSeqNo(words_[1]), ToSeqNo(words_[2])}; }
    // The first word of the payload, if there is one.
    std::optional<uint32_t> firstWord() const;

private:
    CPacket(const std::array<uint32_t, 4>& words, ByteView payload) : words_(words), payload_(payload) {}

    std::array<uint32_t, 4> words_;
    ByteView payload_;
};

// The datagram of a control packet.
class ControlDatagram {
public:
    ControlDatagram(ControlType type, UDTSOCKET to, std::initializer_list<uint32_t> payload, AckTag tag = {});

    void appendWord(uint32_t word);
    // Two last bytes that complete no word; they travel little-endian.
    void appendHalfWord(uint16_t half);

    ByteView bytes() const { return {storage_.data(), size_}; }

private:
    std::array<uint8_t, kHeaderBytes + kMaxControlPayloadBytes> storage_;
    size_t size_ = 0;
};

// The payload of the control types that have nothing to say in it.
inline constexpr uint32_t kEmptyWord = 0;

}  // namespace orx::udt
