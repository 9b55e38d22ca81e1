// Which next hops carry a destination's frames: a decision over plain values.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "overlay/frame_message.h"

namespace orx::qvrp {

// Sorts behind every known cost.
inline constexpr Millis kUnknownCost = UINT32_MAX;
inline constexpr size_t kMaxCandidates = 64;
inline constexpr size_t kMaxChosenHops = 4;

struct Candidate {
    AdjacentIndex adjacent;
    Millis cost;
    uint32_t peakBytesPerSecond;
    bool congested;
    bool direct;  // the adjacent is the destination itself
};

struct RouteChoice {
    std::array<AdjacentIndex, kMaxChosenHops> adjacents{};
    size_t count = 0;
    Millis leastCost = kUnknownCost;
    bool hasDirect = false;  // among the candidates, chosen or not

    std::span<const AdjacentIndex> Chosen() const { return {adjacents.data(), count}; }
};

struct RouteMode {
    bool compensating = false;
    bool fixedRoute = false;
};

// Cheapest first. Uses `candidates` as its scratch space.
RouteChoice ChooseRoute(std::span<Candidate> candidates, RouteMode mode);

// In fixed-route mode a next hop is judged by the latest latency probe that came through it.
struct ProbeSample {
    uint16_t sequence = 0;
    Millis takenAt = 0;
};

// Of two samples, that of the newer probe; of one probe, the earlier.
ProbeSample LeadingSample(ProbeSample a, ProbeSample b);

struct ProbedCost {
    Millis cost = kUnknownCost;
    bool stale = false;
};
// A hop pays for a sample that is old, or that lags behind the `leading` one of its destination.
ProbedCost JudgeProbedHop(Millis latency, std::optional<ProbeSample> sample, std::optional<ProbeSample> leading,
                          Millis now);

// An unknown cost stays unknown, and a known one stays known.
Millis AddPenalty(Millis cost, uint64_t penalty);

}  // namespace orx::qvrp
