// What QVRP needs of QVTP. The caller holds the overlay lock, and but for the two lookups names an adjacent that
// exists. A call that names none writes an assert line, does nothing, and answers as for an adjacent that is not
// reachable and serves no destination.
#pragma once

#include <cstdint>
#include <optional>

#include "overlay/qvrp/for_qvtp.h"

namespace orx {

// By the address exactly as it was configured or announced.
std::optional<AdjacentIndex> QVTP_FindAdjacent(QvrpAddr address);
std::optional<QvrpAddr> QVTP_GetAdjacentAddress(AdjacentIndex index);

// Whether it has a normal connection.
bool QVTP_IsAdjacentReachable(AdjacentIndex index);

// The best that the adjacent's normal connections offer.
struct LinkQuality {
    bool congested = true;
    std::optional<Millis> latency;  // unknown until a connection has settled
};
LinkQuality QVTP_SelectConnection(AdjacentIndex index);

enum class Spread : uint8_t { kFastestConnections, kAllConnections };
// Gives the destination a turn on normal connections of a reachable adjacent.
void QVTP_ScheduleDestination(AdjacentIndex index, DestinationSlot slot, Spread spread);

// QVTP_QueueProbe on each normal connection, or on that one alone when `connectionId` is not 0.
void QVTP_QueueProbeOnAdjacent(AdjacentIndex index, uint32_t connectionId, const MSG& message);

// The adjacent's destination blocks name the destinations that have a next hop through it.
bool QVTP_AllocDestinationBlock(AdjacentIndex index, DestinationSlot slot);
// True when that was the last.
bool QVTP_ReleaseAdjacentDestination(AdjacentIndex index, DestinationSlot slot);

// Ends the adjacent with its connections and every next hop through it. Dispatcher.
void QVTP_ReleaseAdjacent(AdjacentIndex index, Where where = {});

}  // namespace orx
