// Acknowledgements and loss reports on the wire.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "udt/measurement.h"
#include "udt/packet.h"
#include "udt/sequence.h"

namespace orx::udt {

// How a full ACK lists the packets that have arrived: as sequence numbers, or as 16-bit offsets.
enum class AckFormat : uint8_t { kFull, kCompact };

// A list ends with the entry during which it reaches this length.
inline constexpr size_t kFullListEntries = 300;
inline constexpr size_t kCompactListEntries = 600;
inline constexpr size_t kMaxCompactOffset = 0x7FFF;

// 0 stands for not measurable.
struct RateReport {
    PacketRate arrivalRate = 0;
    PacketRate linkCapacity = 0;
};

struct FullAck {
    AckTag tag;
    SeqNo ackNumber = 0;  // every packet before it has arrived
    int32_t rttMicros = 0;
    PacketRate advertisedRate = 0;  // 0 when absent
    uint32_t freePackets = 0;
    std::optional<RateReport> rates;
    std::vector<SeqRange> received;  // beyond the ACK number, in increasing order
};

ControlDatagram BuildFullAck(const FullAck& ack, AckFormat format, UDTSOCKET to);
ControlDatagram BuildLightAck(SeqNo ackNumber, UDTSOCKET to);
ControlDatagram BuildNak(SeqRange lost, UDTSOCKET to);

// Each gives nothing for a payload of the wrong length. A range that the packet's end cuts in two is left out.
std::optional<FullAck> ParseFullAck(const CPacket& packet);
std::optional<SeqNo> ParseLightAck(const CPacket& packet);
std::optional<SeqRange> ParseNak(const CPacket& packet);

}  // namespace orx::udt
