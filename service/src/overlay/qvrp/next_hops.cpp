// Weighing next hops: which are alive, what each costs, and the cache of the choice among them.
#include "common/node.h"
#include "overlay/dtct.h"
#include "overlay/qvrp/state.h"
#include "overlay/qvtp/for_qvrp.h"

namespace orx::qvrp {
namespace {

constexpr Millis kRouteCacheLifetime = 1000;
constexpr Seconds kLearnedHopLifetime = 60;
constexpr Seconds kProbedHopLifetime = 30;
constexpr Seconds kAnswerFreshFor = 15;
constexpr Millis kNoAnswerPenalty = 15000;

bool IsForgotten(const NextBlock& hop) { return hop.learned && VOS_Seconds() - hop.lastHeard > kLearnedHopLifetime; }

bool StaysAlive(const NextBlock& hop, bool fixedRoute) {
    if (fixedRoute) return hop.alive && VOS_Seconds() - hop.lastHeard <= kProbedHopLifetime;
    return !hop.learned || (hop.alive && !IsForgotten(hop));
}

std::optional<ProbeSample> FindLeadingSample(const Destination& destination) {
    std::optional<ProbeSample> leading;
    for (const NextBlock& hop : destination.nextHops) {
        if (hop.alive && hop.sample) leading = leading ? LeadingSample(*leading, *hop.sample) : hop.sample;
    }
    return leading;
}

Candidate Weigh(NextBlock& hop, bool fixedRoute, std::optional<ProbeSample> leading) {
    const LinkQuality link = QVTP_SelectConnection(hop.adjacent);
    if (!fixedRoute) hop.latency = link.latency.value_or(kUnknownCost);
    const ProbedCost judged =
        fixedRoute ? JudgeProbedHop(hop.latency, hop.sample, leading, VOS_Millis()) : ProbedCost{hop.latency};
    return {.adjacent = hop.adjacent,
            .cost = judged.cost,
            .peakBytesPerSecond = std::ranges::max(hop.sentRate),
            .congested = link.congested || judged.stale,
            .direct = hop.leadsToItself};
}

RouteChoice ChooseAfresh(Destination& destination) {
    const bool fixedRoute = destination.info.flags.fixedRoute;
    for (NextBlock& hop : destination.nextHops) {
        hop.alive = StaysAlive(hop, fixedRoute) && QVTP_IsAdjacentReachable(hop.adjacent);
    }
    const std::optional<ProbeSample> leading = FindLeadingSample(destination);

    std::array<Candidate, kMaxCandidates> candidates;
    size_t count = 0;
    for (NextBlock& hop : destination.nextHops) {
        if (hop.alive && count < candidates.size()) candidates[count++] = Weigh(hop, fixedRoute, leading);
    }
    return ChooseRoute({candidates.data(), count}, {destination.statistics.compensation.IsActive(), fixedRoute});
}

uint64_t StalenessPenalty(const NextBlock& hop) {
    const std::optional<Seconds> answeredAt = hop.sample ? DTCT_GetAnswerTime(hop.sample->sequence) : std::nullopt;
    if (!answeredAt) return kNoAnswerPenalty;
    const Seconds age = VOS_Seconds() - *answeredAt;
    return age > kAnswerFreshFor ? uint64_t{age} * 1000 : 0;
}

void TakeSample(NextBlock& hop, const LatencySample& sample) {
    const Millis latency = *sample.path.latencyMillis;
    const bool smooth = !sample.replaces && hop.latency != kUnknownCost;
    hop.latency = smooth ? static_cast<Millis>((latency + 3 * uint64_t{hop.latency}) / 4) : latency;
    hop.alive = true;
    hop.lastHeard = VOS_Seconds();
    hop.sample = ProbeSample{sample.sequence, VOS_Millis()};

    const uint8_t hint = sample.path.priority;
    if (hint != kDirectPriority && hint != kNoPathPriority && hop.Priority != kDirectPriority) hop.Priority = hint;
}

}  // namespace

std::span<const AdjacentIndex> QVRP_SelectNextHops(Destination& destination, bool urgent) {
    if (destination.address == kHomeProxyAddress) {
        VOS_Assert(kMidQvrp);
        return {};
    }
    if (!destination.reachable || (destination.paused && !urgent)) return {};
    const Millis now = VOS_Millis();
    if (destination.routeCachedAt && now - *destination.routeCachedAt < kRouteCacheLifetime) {
        return destination.route.Chosen();
    }

    destination.routeCachedAt.reset();
    const RouteChoice choice = ChooseAfresh(destination);
    if (choice.count == 0) {
        destination.reachable = false;
        return {};
    }
    destination.route = choice;
    if (choice.leastCost != kUnknownCost) destination.routeCachedAt = now;
    return destination.route.Chosen();
}

RouteReport QVRP_GetRouteStatus(const Destination& destination) {
    RouteReport report{.node = destination.address, .usable = false, .congested = true, .latency = kUnknownCost};
    if (!destination.reachable) return report;
    for (const NextBlock& hop : destination.nextHops) {
        if (!QVTP_IsAdjacentReachable(hop.adjacent) || (LOCAL_QVRP_ADDR_UA == 0 && IsForgotten(hop))) continue;
        report.usable = true;
        report.congested &= QVTP_SelectConnection(hop.adjacent).congested;
        report.latency = std::min(report.latency, hop.latency);
    }
    return report;
}

}  // namespace orx::qvrp

namespace orx {

using namespace qvrp;

void QVRP_UpdateNextHopLatency(QvrpAddr address, AdjacentIndex adjacent, const LatencySample& sample) {
    Destination* destination = FindDestination(address);
    NextBlock* hop = QVRP_FindNextBlock(destination, adjacent);
    if (hop == nullptr || !sample.path.latencyMillis) return;
    // Each connection to the adjacent brings a copy of the same probe.
    if (!hop->sample || hop->sample->sequence != sample.sequence) TakeSample(*hop, sample);
    MarkReachable(*destination);
}

PathHint QVRP_GetNextHopLatency(QvrpAddr address, AdjacentIndex adjacent, bool chargeStaleness) {
    const NextBlock* hop = QVRP_FindNextBlock(FindDestination(address), adjacent);
    if (hop == nullptr) return {};
    if (hop->latency == kUnknownCost) return {.priority = hop->Priority};
    return {AddPenalty(hop->latency, chargeStaleness ? StalenessPenalty(*hop) : 0), hop->Priority};
}

}  // namespace orx
