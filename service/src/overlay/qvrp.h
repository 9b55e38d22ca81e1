// QVRP, the overlay's routing: one destination per remote node, with its next hops and its queues of frames.
//
// Every function takes the overlay lock, calls no layer above, and may be called from any thread unless it says
// otherwise. Either role's address names a destination. Frames for this node arrive at EEAP, EEPP and DTCT as frame
// messages (frame_message.h) from kMidQvrp.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "overlay/frame_message.h"
#include "vos/os_int.h"

namespace orx {

bool QVRP_Init(int phase);
bool QVRP_OnMessage(MsgPtr& message);

// The one lock of QVRP, QVTP and what other threads reach of DTCT. Exists from QVRP's kPhaseModules on.
LOCK_NO OverlayLock();

// Sending

// Lower numbers are served first; priority 0 is exempt from the send budget.
inline constexpr uint32_t kPriorityCount = 4;
inline constexpr uint32_t kUrgentPriority = 0;

// Queues a frame for the destination in its header, or delivers it when that is this node. A frame for an unknown or
// unreachable node is dropped, which counts as sent. On true the message is taken; on false the caller keeps it.
bool QVRP_Send(uint32_t priority, MsgPtr& message);
// The same for a frame that stays with the caller either way. Refuses one that is still queued.
bool QVRP_Send(uint32_t priority, KeptFrame& frame);

// Copies a probe made on this node onto the normal connections of all next hops toward its destination, ahead of their
// queued frames; onto that connection alone when `connectionId` is not 0.
void QVRP_SendDirect(const MSG& message, uint32_t connectionId);

// 0 for an unknown address.
uint32_t QVRP_GetQueueLength(uint32_t priority, QvrpAddr address);
void QVRP_ClearQueue(QvrpAddr address, Where where = {});

// Routes

// Learns that `address` lies behind `adjacent`; kNoAdjacent teaches nothing. Dispatcher.
bool QVRP_StudyRoute(AdjacentIndex adjacent, QvrpAddr address);
// An answer from `address` has come through `adjacent`. False when that is no route to it.
bool QVRP_RefreshDirectRoute(AdjacentIndex adjacent, QvrpAddr address);

// Destinations

struct DestinationFlags {
    bool acceptsSplitPackets = false;
    bool fixedRoute = false;  // next hops are judged by latency probes, not by route probes and keepalives
    bool accounting = false;  // its traffic is counted for the device report
};

struct DestinationSnapshot {
    QvrpAddr address = 0;  // in the role in which it was first named
    bool reachable = false;
    DestinationFlags flags;
    uint16_t channelWindow = 0;       // in segments; 0 until the peer has named one
    uint32_t peerStamp = 0;           // the session timestamp in a device's latest probe; 0 until there is one
    std::optional<Millis> leastCost;  // the best latency that the last route choice saw
    std::optional<Seconds> pausedAt;  // when the send budget last held it back
    bool uploadNoted = false;         // see UploadMark::kNoted
};
std::optional<DestinationSnapshot> QVRP_FindDestination(QvrpAddr address);

// Whether the node accepts an IP packet split over two frames. False after an assert line for an unknown address.
bool QVRP_GetDestinationMark(QvrpAddr address);

// Takes or gives back a hold. A held destination has a sender waiting for it, and so counts as busy.
void QVRP_HoldDestination(QvrpAddr address, bool take);

// What a device says of itself in its latency probes.
struct DestinationInfo {
    uint8_t peerKind = 0;
    uint32_t sendThreshold = 0;  // bytes per second; 0 for a quarter of the budget
    uint32_t sendBudget = 0;     // bytes per second; 0 for no limit
    uint16_t channelWindow = 0;
    uint32_t peerStamp = 0;
    DestinationFlags flags;
};
// Unless `keepQueues`, a changed stamp empties the queues. False after an assert line for an unknown address.
bool QVRP_SetDestinationInfo(QvrpAddr address, const DestinationInfo& info, bool keepQueues);

// These ignore an unknown address. Flags that turn accounting on also raise the accounting-started flag.
void QVRP_SetDestinationFlags(QvrpAddr address, DestinationFlags flags);
void QVRP_SetChannelWindow(QvrpAddr address, uint16_t segments);

// Reports

// The cloud's marks on a node, from its answers to the device report. With kPassOn it wants the node's device to report
// its traffic: DTCT takes the request and passes it on. kNoted is only kept with the destination.
enum class UploadMark : uint8_t { kPassOn = 1, kNoted = 2 };
void QVRP_RequestUpload(QvrpAddr address, UploadMark mark);
bool QVRP_TakeUploadRequest(QvrpAddr address);

// A flag, raised at start, that asks DEV_MON for a report although accounting would hold reports back.
void QVRP_SetAccountingStarted();
bool QVRP_TakeAccountingStarted();

// "address,sent,received,0" for every node with traffic both ways since the last call, joined by '|'.
std::string QVRP_DumpTrafficCounters();

struct UaTraffic {
    uint32_t frames = 0;           // sent from the UA address, and DATA frames received for it; wraps
    bool peerCompensates = false;  // as the latest DATA frame said
};
UaTraffic QVRP_GetUaTraffic();
void QVRP_ResetUaFrameCount();

// The devices that this node serves, counted every 5 s.
struct UaCensus {
    uint32_t ua_num = 0;
    uint32_t ua_load = 0;
};
UaCensus QVRP_GetUaCensus();

// Configuration. Dispatcher.

struct CS_ROUTE {
    QvrpAddr dest = 0;
    QvrpAddr next = 0;
    uint32_t Priority = 0;  // only its low byte counts
};

// Takes the whole list of route blocks, after QVTP_CsConnectionAddAdjacent: makes their destinations, next hops and
// destination blocks, and keeps a copy for route learning. False at the first route that cannot be applied.
bool QVRP_CsApplyRoutes(std::span<const CS_ROUTE> routes);

// The home node has changed to `newHome`: releases both ends of each old route, with their adjacents and connections.
void QVRP_CsReleaseRoutes(std::span<const CS_ROUTE> oldRoutes, QvrpAddr newHome);

}  // namespace orx
