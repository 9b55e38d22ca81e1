#include "overlay/qvrp/route_choice.h"

#include <algorithm>
#include <cstdlib>

namespace orx::qvrp {
namespace {

constexpr size_t kCheapestHopsKept = kMaxChosenHops - 1;
// Hops that cost more than twice the best are cut, but the best counts as at least this.
constexpr Millis kGoodCost = 1000;
constexpr Millis kSampleStaleAfter = 15000;
constexpr Millis kStalePenalty = 15000;
constexpr int kToleratedProbeLag = 2;

// What the filter needs to know of all candidates together.
struct Survey {
    std::optional<Candidate> direct;
    bool anyUncongested = false;
    uint32_t highestPeak = 0;
    Millis leastCost = kUnknownCost;

    bool IsCheapest(const Candidate& candidate) const { return candidate.cost == leastCost; }
    bool IsBusiest(const Candidate& candidate) const {
        return highestPeak != 0 && candidate.peakBytesPerSecond == highestPeak;
    }
};

Survey TakeSurvey(std::span<const Candidate> candidates) {
    Survey survey;
    for (const Candidate& candidate : candidates) {
        if (candidate.direct && !survey.direct) survey.direct = candidate;
        survey.anyUncongested |= !candidate.congested;
        survey.highestPeak = std::max(survey.highestPeak, candidate.peakBytesPerSecond);
        survey.leastCost = std::min(survey.leastCost, candidate.cost);
    }
    return survey;
}

bool Qualifies(const Candidate& candidate, const Survey& survey, RouteMode mode) {
    if (mode.compensating) {
        return mode.fixedRoute || !survey.anyUncongested || !candidate.congested || survey.IsBusiest(candidate);
    }
    if (!survey.direct) return true;
    if (survey.leastCost == kUnknownCost) return candidate.adjacent == survey.direct->adjacent;
    if (!survey.direct->congested) return candidate.direct;

    const bool directIsFarWorse = uint64_t{survey.leastCost} * 5 / 4 < survey.direct->cost;
    return survey.IsCheapest(candidate) || (directIsFarWorse ? survey.IsBusiest(candidate) : candidate.direct);
}

// Stable, and unlike std::stable_sort it never allocates.
void SortByCost(std::span<Candidate> candidates) {
    for (auto next = candidates.begin(); next != candidates.end(); ++next) {
        std::rotate(std::ranges::upper_bound(candidates.begin(), next, next->cost, {}, &Candidate::cost), next,
                    next + 1);
    }
}

std::span<Candidate> CutSlowHops(std::span<Candidate> sorted) {
    const uint64_t limit = 2 * uint64_t{std::max(sorted.front().cost, kGoodCost)};
    return {sorted.begin(), std::ranges::find_if(sorted, [&](const Candidate& hop) { return hop.cost > limit; })};
}

// The cheapest three; the hop that has lately carried most joins them however slow it is.
std::span<Candidate> Shortlist(std::span<Candidate> sorted, uint32_t highestPeak) {
    if (sorted.size() <= kCheapestHopsKept) return CutSlowHops(sorted);
    const std::span<Candidate> rest = sorted.subspan(kCheapestHopsKept);
    const auto busiest = std::ranges::find(rest, highestPeak, &Candidate::peakBytesPerSecond);
    if (busiest == rest.end()) return CutSlowHops(sorted.first(kCheapestHopsKept));
    rest.front() = *busiest;
    return sorted.first(kMaxChosenHops);
}

bool IsNewerSequence(uint16_t a, uint16_t b) { return a > b ? a - b < 0x3FFF : b - a > 0x7FFF; }

bool IsEarlier(Millis a, Millis b) { return !HasReached(a, b); }

}  // namespace

RouteChoice ChooseRoute(std::span<Candidate> candidates, RouteMode mode) {
    if (candidates.empty()) return {};
    const Survey survey = TakeSurvey(candidates);
    // Every rule of the filter lets at least one candidate through.
    const auto rejected = std::remove_if(candidates.begin(), candidates.end(),
                                         [&](const Candidate& hop) { return !Qualifies(hop, survey, mode); });
    const std::span<Candidate> kept(candidates.begin(), rejected);
    SortByCost(kept);

    RouteChoice choice{.leastCost = survey.leastCost, .hasDirect = survey.direct.has_value()};
    for (const Candidate& hop : Shortlist(kept, survey.highestPeak)) choice.adjacents[choice.count++] = hop.adjacent;
    return choice;
}

ProbeSample LeadingSample(ProbeSample a, ProbeSample b) {
    const bool bLeads =
        a.sequence == b.sequence ? IsEarlier(b.takenAt, a.takenAt) : IsNewerSequence(b.sequence, a.sequence);
    return bLeads ? b : a;
}

ProbedCost JudgeProbedHop(Millis latency, std::optional<ProbeSample> sample, std::optional<ProbeSample> leading,
                          Millis now) {
    if (!sample || now - sample->takenAt >= kSampleStaleAfter) return {AddPenalty(latency, kStalePenalty), true};
    const bool lags = leading && IsEarlier(sample->takenAt, leading->takenAt) &&
                      std::abs(static_cast<int16_t>(leading->sequence - sample->sequence)) > kToleratedProbeLag;
    return {lags ? AddPenalty(latency, leading->takenAt - sample->takenAt) : latency, false};
}

Millis AddPenalty(Millis cost, uint64_t penalty) {
    if (cost == kUnknownCost) return cost;
    return static_cast<Millis>(std::min<uint64_t>(cost + penalty, kUnknownCost - 1));
}

}  // namespace orx::qvrp
