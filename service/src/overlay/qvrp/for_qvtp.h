// What QVTP needs of QVRP. The caller holds the overlay lock. An adjacent's destinations are those with a next hop
// through it, so but for QVRP_FillFrame, whose rings may still hold a slot that has gone, a call that names another
// destination or next hop writes an assert line and does nothing.
#pragma once

#include <cstdint>

#include "overlay/frame_message.h"
#include "overlay/latency_probe.h"

namespace orx {

// A destination's place in the table.
using DestinationSlot = uint16_t;

// Hands a copy of a whole frame to the module of its class, or to whoever relays it.
bool QVRP_Receive(AdjacentIndex adjacent, ByteView frame);

// Writes the destination's next frame for this adjacent and returns its size; 0 when there is none for now.
size_t QVRP_FillFrame(DestinationSlot slot, AdjacentIndex adjacent, MutableBytes buffer);

// Counts a frame that a transport has taken, if it belongs in the device report.
void QVRP_CountSentFrame(const FRAME_HEADER& header);

// Schedules the destination on the next hops of its choice. Only an urgent kick passes the send budget's pause.
void QVRP_KickSend(DestinationSlot slot, bool urgent);

// One of the destination's adjacents has become reachable or unreachable.
void QVRP_UpdateReachability(DestinationSlot slot);

// Ends the destination's next hop through the adjacent. The caller removes the adjacent's destination block.
void QVRP_ReleaseAdjacentNextBlocks(DestinationSlot slot, AdjacentIndex adjacent);

// Releases the node's destination, if it has one, with every adjacent that it uses. Dispatcher.
void QVRP_ReleaseDestinationAndAdjacents(QvrpAddr address, Where where = {});

// These two ignore an unknown address.
void QVRP_SetFixedRoute(QvrpAddr address);
void QVRP_NoteActivity(QvrpAddr address);

struct LatencySample {
    uint16_t sequence = 0;
    PathHint path{};
    bool replaces = false;  // taken as it is, not smoothed
};
// A latency probe from `address` has come through `adjacent`. A sample without a latency is ignored.
void QVRP_UpdateNextHopLatency(QvrpAddr address, AdjacentIndex adjacent, const LatencySample& sample);

// What is known of the path to `address` through `adjacent`; with `chargeStaleness`, made worse by the age of the
// answer that it rests on.
PathHint QVRP_GetNextHopLatency(QvrpAddr address, AdjacentIndex adjacent, bool chargeStaleness);

}  // namespace orx
