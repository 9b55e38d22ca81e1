// Each destination's timer (ageing, the send budget's period, the one-second statistics) and the module's own.
#include "common/node.h"
#include "overlay/qvrp/state.h"
#include "overlay/qvtp/for_qvrp.h"

namespace orx::qvrp {
namespace {

constexpr Seconds kUnreachableAfter = 90;
constexpr Seconds kReleaseAfter = 180;
constexpr Millis kWindowLength = 1000;
constexpr uint8_t kWindowsBetweenProbeRounds = 10;
constexpr Seconds kSweepInterval = 5;
constexpr Seconds kPendingProbeLifetime = 30;

Demand MeasureDemand(const Destination& destination) {
    const DestinationInfo& info = destination.info;
    const TrafficWindows& windows = destination.statistics.windows;
    return {.owedBytesPerSecond = info.sendThreshold != 0 ? info.sendThreshold : info.sendBudget / 4,
            .pendingBytes = static_cast<uint32_t>(destination.QueuedFrames() * kMaxFrameBytes),
            .held = destination.holds != 0,
            .offeredAverage = windows.Average(&WindowBytes::offered),
            .sentAverage = windows.Average(&WindowBytes::sent),
            .current = windows.Current()};
}

void JudgeCompensation(Destination& destination) {
    const Demand demand = MeasureDemand(destination);
    const CompensationChange change = destination.statistics.compensation.Judge(demand);
    if (change == CompensationChange::kEntered) {
        VOS_Log(kMidQvrp,
                "@@@@@@QVRP[%08x] Statistics is to Compensate 0 !!!!!!!!, PendingSize:%d, recvbyes:%d, sendbytes:%d, "
                "directbytes:%d\r\n",
                destination.address, static_cast<int>(demand.pendingBytes), static_cast<int>(demand.offeredAverage),
                static_cast<int>(demand.sentAverage), 0);
    } else if (change != CompensationChange::kNone) {
        VOS_Log(kMidQvrp, "@@@@@@QVRP[%08x] Statistics outof Compensate....%d....\r\n", destination.address,
                change == CompensationChange::kLeftForDirectPath ? 1 : 2);
    }
    destination.statistics.windows.Rotate();
}

// Being scheduled is enough: the pull finds that the probe is due.
void RunRouteProbeRound(Destination& destination) {
    if (LOCAL_QVRP_ADDR_UA == 0 || destination.info.flags.fixedRoute) return;
    if (++destination.statistics.windowsSinceProbeRound <= kWindowsBetweenProbeRounds) return;
    destination.statistics.windowsSinceProbeRound = 0;
    for (const NextBlock& hop : destination.nextHops) {
        if (!hop.learned && hop.IsProbeDue(VOS_Seconds()) && QVTP_IsAdjacentReachable(hop.adjacent)) {
            QVTP_ScheduleDestination(hop.adjacent, destination.Slot(), Spread::kAllConnections);
        }
    }
}

void TakeRates(Destination& destination, Millis elapsed) {
    if (destination.keep && destination.address != REMOTE_NA_QVRP_ADDR) return;
    for (NextBlock& hop : destination.nextHops) {
        const uint64_t bytes = std::exchange(hop.sentBytes, 0);
        hop.sentRate[VOS_Seconds() % hop.sentRate.size()] = static_cast<uint32_t>(bytes * 1000 / elapsed);
    }
}

void CloseWindowIfDue(Destination& destination) {
    const Millis elapsed = VOS_Millis() - destination.statistics.windowStart;
    if (elapsed < kWindowLength) return;
    if (destination.info.sendBudget != 0) JudgeCompensation(destination);
    RunRouteProbeRound(destination);
    TakeRates(destination, elapsed);
    destination.statistics.windowStart = VOS_Millis();
}

void GiveUp(Destination& destination) {
    if (destination.keep) {
        ClearQueues(destination);
        destination.lastActivity = VOS_Seconds();
    } else {
        QVRP_ReleaseDestination(destination, false);
    }
}

uint32_t LoadOf(uint8_t peerKind) {
    constexpr uint8_t kWeightlessKind = 8;
    constexpr uint32_t kFullLoad = 8;
    if (peerKind >= kUnheardPeerKind) return 1;
    return peerKind == kWeightlessKind ? 0 : kFullLoad;
}

}  // namespace

void QVRP_OnDestinationTimer(Destination& destination) {
    if (destination.address == kHomeProxyAddress) return;
    const LockGuard guard(state->lock);
    destination.periodBytes = 0;
    const bool wasPaused = std::exchange(destination.paused, false);

    const Seconds idle = VOS_Seconds() - destination.lastActivity;
    if (HasRoles(destination.address) && !destination.keep && idle >= kUnreachableAfter) destination.reachable = false;
    if (!destination.reachable) {
        if (idle >= kReleaseAfter) GiveUp(destination);
        return;
    }
    CloseWindowIfDue(destination);
    if (wasPaused && destination.HasFramesWaiting()) Kick(destination, false);
}

void QVRP_OnSecondTimer() {
    const LockGuard guard(state->lock);
    if (++state->secondsSinceSweep < kSweepInterval) return;
    state->secondsSinceSweep = 0;
    state->census = {};
    state->destinations.ForEach([](Destination& destination) {
        if (VOS_Seconds() - destination.pendingProbeSince >= kPendingProbeLifetime) destination.pendingProbe.reset();
        if (!IsBaseAddress(destination.address)) return;
        ++state->census.ua_num;
        state->census.ua_load += LoadOf(destination.info.peerKind);
    });
}

}  // namespace orx::qvrp
