// What the files of QVRP share. All of it is under the overlay lock; only the dispatcher makes and ends records.
//
// A destination has at most one next hop through an adjacent, and has it exactly while that adjacent has a destination
// block for it. So the adjacent of a next hop always exists.
#pragma once

#include <array>
#include <optional>
#include <vector>

#include "capacity.h"
#include "common/hash.h"
#include "common/keyed_set.h"
#include "common/queue.h"
#include "overlay/qvrp.h"
#include "overlay/qvrp/compensation.h"
#include "overlay/qvrp/for_qvtp.h"
#include "overlay/qvrp/route_choice.h"
#include "overlay/qvrp/route_probe.h"
#include "vos/cb_table.h"

namespace orx::qvrp {

inline constexpr uint8_t kDirectPriority = 0;
inline constexpr uint8_t kLearnedPriority = 0xFF;
inline constexpr uint8_t kUnheardPeerKind = 13;
inline constexpr Millis kDestinationTimerPeriod = 200;
inline constexpr Seconds kRouteProbeInterval = 20;

struct NextBlock {
    NextBlock* next = nullptr;
    AdjacentIndex adjacent = kNoAdjacent;
    uint8_t Priority = kLearnedPriority;  // tells direct from indirect; route choice never reads it
    bool learned = false;
    bool alive = false;
    bool leadsToItself = false;  // the adjacent is the destination, in either role
    Seconds lastHeard = 0;
    std::optional<Seconds> lastProbe;
    Millis latency = kUnknownCost;
    std::optional<ProbeSample> sample;
    uint32_t sentBytes = 0;              // since the last rate was taken
    std::array<uint32_t, 3> sentRate{};  // bytes per second

    bool IsProbeDue(Seconds now) const { return !lastProbe || now - *lastProbe >= kRouteProbeInterval; }
};

struct QueueElement {
    QueueElement* next = nullptr;
    QueuedFrame frame;
};

struct Statistics {
    Compensation compensation;
    TrafficWindows windows;
    Millis windowStart = VOS_Millis();
    uint8_t windowsSinceProbeRound = 0;
};

struct Destination : CbRecord {
    explicit Destination(QvrpAddr firstAddress) : address(firstAddress) {}

    DestinationSlot Slot() const { return static_cast<DestinationSlot>(index); }
    uint32_t QueuedFrames() const;
    bool HasFramesWaiting() const { return pendingProbe || QueuedFrames() != 0; }

    const QvrpAddr address;
    bool reachable = false;
    bool keep = false;  // named in a configured route, so never aged
    bool uploadRequested = false;
    bool uploadNoted = false;
    uint32_t holds = 0;
    Seconds lastActivity = VOS_Seconds();
    DestinationInfo info{.peerKind = kUnheardPeerKind};

    QUEUE<NextBlock> nextHops;
    RouteChoice route;
    std::optional<Millis> routeCachedAt;

    std::array<QUEUE<QueueElement>, kPriorityCount> queues;
    MsgPtr pendingProbe;  // the latest latency probe in transit to this node
    Seconds pendingProbeSince = 0;

    bool paused = false;  // the send budget is spent until the timer runs
    std::optional<Seconds> pausedAt;
    uint64_t periodBytes = 0;
    Statistics statistics;
};

struct TrafficCounters {
    uint64_t sent = 0;
    uint64_t received = 0;
};

void QVRP_OnDestinationTimer(Destination& destination);
void QVRP_OnSecondTimer();

struct State {
    LOCK_NO lock = LOCK_NO::kNone;
    CbTable<Destination, BlockClass::k1552> destinations{kMidQvrp, kDestinationCapacity, "QVRP Destination",
                                                         QVRP_OnDestinationTimer};
    HashHandle slotsByAddress = HashHandle::kNone;
    std::vector<CS_ROUTE> configuredRoutes;

    KeyedSet<QvrpAddr, TrafficCounters> traffic;
    bool accountingStarted = true;
    UaTraffic uaTraffic;
    UaCensus census;
    uint32_t secondsSinceSweep = 0;
};
extern PerRun<State> state;

// destinations.cpp
Destination* FindDestination(QvrpAddr address);
Destination* FindOrCreateDestination(QvrpAddr address);
// Null when there is no such next hop, or no destination.
NextBlock* QVRP_FindNextBlock(const Destination* destination, AdjacentIndex adjacent);
// An adjacent that is left without destinations goes too; `forgetAdjacents` sees to it that all are.
void QVRP_ReleaseDestination(Destination& destination, bool forgetAdjacents, Where where = {});

// routes.cpp
NextBlock* QVRP_AllocNextBlock(Destination& destination, AdjacentIndex adjacent, uint8_t priority);
void QVRP_ReleaseNextBlock(Destination& destination, AdjacentIndex adjacent);
// Something has shown that the node is there.
void MarkReachable(Destination& destination);

// next_hops.cpp
// None while the destination is unreachable, or paused and the need not urgent.
std::span<const AdjacentIndex> QVRP_SelectNextHops(Destination& destination, bool urgent);
RouteReport QVRP_GetRouteStatus(const Destination& destination);

// send.cpp
void Kick(Destination& destination, bool urgent);
void ClearQueues(Destination& destination, Where where = {});
void QVRP_RemoveQueuedFromSource(QvrpAddr source, Destination& destination);
// What a frame adds to its destination's offered bytes.
uint32_t OfferedBytes(const MSG& message);

// reports.cpp
void QVRP_AddTrafficCounters(QvrpAddr address, TrafficCounters added);

}  // namespace orx::qvrp
