/*
 * Checks the overlay's decisions about routes, links and queues by calling them directly, with no
 * node or network running. Time is passed in as plain numbers or counted in calls, so the
 * thresholds can be hit exactly, mostly with one value on each side. Route choice, link choice and
 * relay pressure are tables of independent cases. Compensation and link health keep state between
 * calls, so in those tests each expectation depends on the calls before it.
 */
#include <gtest/gtest.h>

#include "overlay/eetb.h"
#include "overlay/qvrp/compensation.h"
#include "overlay/qvrp/route_choice.h"
#include "overlay/qvtp/link_rules.h"
#include "overlay/qvtp/send_ring.h"

namespace orx {
namespace {

using namespace qvrp;
using namespace qvtp;

// The tables fill this by position, so the order of the fields matters: {20, false, true, 5} is an
// indirect, congested hop of cost 20 and peak 5.
struct Hop {
    Millis cost;
    bool direct = false;
    bool congested = false;
    uint32_t peak = 0;
};

// Adjacents are numbered by their place in `hops`.
std::vector<int> Choose(const std::vector<Hop>& hops, RouteMode mode) {
    std::vector<Candidate> candidates;
    for (const Hop& hop : hops) {
        candidates.push_back(
            {static_cast<AdjacentIndex>(candidates.size()), hop.cost, hop.peak, hop.congested, hop.direct});
    }
    const RouteChoice choice = ChooseRoute(candidates, mode);
    // Keeps the order of the choice, so the expected lists also fix which hop comes first: the
    // direct one at 125 is listed before the cheaper one at 100.
    return {choice.Chosen().begin(), choice.Chosen().end()};
}

// A congested direct hop keeps its place up to 5/4 of the best cost: against 100, 125 stays and
// gets one helper, while 126 is dropped. In the row after that, the hop at 200 is taken over the
// one at 150 because it has the highest peak.
TEST(RouteChoice, FollowsItsRules) {
    constexpr Millis kUnknown = kUnknownCost;
    // Where no hop has a peak, the limit is 2000 for a best cost of 40, and twice the best for
    // 1500, so 3000 stays and 3001 goes. Compensating, the busiest hop at 20 and the clear one at
    // 30 give {2, 1}, in order of cost.
    const struct {
        const char* rule;
        std::vector<Hop> hops;
        std::vector<int> chosen;
        RouteMode mode{};
    } cases[] = {
        {"a clear direct hop stands alone", {{10}, {500, true}}, {1}},
        {"and so does any while nothing is measured", {{kUnknown}, {kUnknown, true, true}}, {1}},
        {"a congested one within a quarter gets help", {{125, true, true}, {100}, {110}}, {1, 0}},
        {"a worse one is dropped", {{126, true, true}, {100}}, {1}},
        {"for the best and the busiest", {{300, true, true}, {100}, {200, false, false, 9}, {150}}, {1, 2}},
        {"slow hops are cut at 2 s", {{2001}, {40}, {2000}}, {1, 2}},
        {"or at twice a slow best", {{1500}, {3000}, {3001}}, {0, 1}},
        {"an unknown cost is slow", {{kUnknown}, {40}}, {1}},
        {"unless all are", {{kUnknown}, {kUnknown}, {kUnknown}}, {0, 1, 2}},
        {"without history a fourth joins", {{50}, {40}, {30}, {20}, {10}}, {4, 3, 2, 1}},
        {"the busiest joins however slow", {{1}, {2}, {3000}, {4000}, {9000, false, false, 5}}, {0, 1, 2, 4}},
        {"else three at most", {{1, false, false, 5}, {2}, {3}, {4}}, {0, 1, 2}},
        {"compensating takes the clear and the busiest",
         {{10, true, true}, {30}, {20, false, true, 5}},
         {2, 1},
         {.compensating = true}},
        {"or all when none is clear", {{10, true, true}, {5, false, true}}, {1, 0}, {.compensating = true}},
        {"or all on fixed routes", {{10, true, true}, {30}}, {0, 1}, {true, true}},
    };
    for (const auto& [rule, hops, chosen, mode] : cases) EXPECT_EQ(Choose(hops, mode), chosen) << rule;
}

TEST(RouteChoice, ChargesProbedHopsForOldAndLaggingSamples) {
    constexpr Millis kNow = 1000;  // so that the older samples lie before the clock's wrap
    // The later number leads, and 1 is later than 0xFFFD across the wrap. Between two samples of
    // number 1 the earlier one wins, hence 600 ms ago and not 500.
    const ProbeSample leading = LeadingSample(LeadingSample({0xFFFD, kNow - 9000}, {1, kNow - 500}), {1, kNow - 600});
    EXPECT_EQ(leading.takenAt, kNow - 600);

    // Two numbers behind the leader costs nothing. Three behind adds the time between the samples:
    // 5000 - 600 = 4400, and 40 more makes 4440.
    EXPECT_EQ(JudgeProbedHop(40, ProbeSample{0xFFFF, kNow - 5000}, leading, kNow).cost, 40U);
    EXPECT_EQ(JudgeProbedHop(40, ProbeSample{0xFFFE, kNow - 5000}, leading, kNow).cost, 4440U);
    // Has the leading number, but its own age of 15000 is added in full.
    const ProbedCost stale = JudgeProbedHop(40, ProbeSample{1, kNow - 15000}, leading, kNow);
    EXPECT_TRUE(stale.stale && stale.cost == 15040);
    EXPECT_EQ(JudgeProbedHop(kUnknownCost, std::nullopt, leading, kNow).cost, kUnknownCost);
}

TEST(Compensation, BeginsAtTheThirdStarvedSecondAndEndsAfterSixGoodOnes) {
    // The demands differ in little: `queued` has twice the pending bytes, `held` only its flag,
    // and `served` gets on the direct path all that is owed. `quiet` offers an eighth of the 10000
    // owed, where `idle` offers half.
    const Demand idle{.owedBytesPerSecond = 10000, .pendingBytes = 1360, .offeredAverage = 5000, .sentAverage = 4000};
    Demand queued = idle;
    queued.pendingBytes = 2720;
    Demand held = idle;
    held.held = true;
    Demand served = queued;
    served.current.direct = 10000;
    const Demand quiet{.owedBytesPerSecond = 10000, .offeredAverage = 1250};

    // Returns the second at which the change was reported, or 0 if twenty passed without it. The
    // calls share one Compensation, so each starts in the state that the last one left.
    const auto secondsUntil = [](Compensation& compensation, const Demand& demand, CompensationChange change) {
        for (int second = 1; second <= 20; ++second) {
            if (compensation.Judge(demand) == change) return second;
        }
        return 0;
    };
    using enum CompensationChange;
    Compensation compensation;
    EXPECT_EQ(secondsUntil(compensation, idle, kEntered), 0);
    EXPECT_EQ(secondsUntil(compensation, queued, kEntered), 3);
    EXPECT_EQ(secondsUntil(compensation, served, kLeftForDirectPath), 6);
    EXPECT_EQ(secondsUntil(compensation, held, kEntered), 3);
    // Already compensating, so entering is not reported a second time.
    EXPECT_EQ(secondsUntil(compensation, held, kEntered), 0);
    EXPECT_EQ(secondsUntil(compensation, idle, kLeftForIdleness), 0);
    EXPECT_EQ(secondsUntil(compensation, quiet, kLeftForIdleness), 12);
}

TEST(LinkHealth, RaisesEachAlarmOnceAndRecoversOnlyAfterSlowRepliesEnd) {
    LinkHealth health{.congested = false, .sequence = 5};
    EXPECT_EQ(health.TakeReply(4, 5000, 0, 0).alarm, CongestionAlarm::kWrongSequence);
    EXPECT_EQ(health.TakeReply(4, 5000, 0, 0).alarm, CongestionAlarm::kNone);
    EXPECT_FALSE(health.HasRecovered(1000, 1));
    EXPECT_TRUE(health.HasRecovered(2000, 2));
    EXPECT_FALSE(health.HasRecovered(3000, 3));

    health = {.congested = false, .sequence = 5};
    EXPECT_EQ(health.TakeReply(5, 8'000'000, 0, 0).alarm, CongestionAlarm::kNone);
    EXPECT_EQ(health.TakeReply(5, 9'000'000, 0, 0).alarm, CongestionAlarm::kSlowReply);
    // Each later reply moves the average by a quarter of the difference: 8,000,000 + 1,000,000 /
    // 4.
    EXPECT_EQ(health.smoothedRttMicros, 8'250'000U);
    EXPECT_FALSE(health.HasRecovered(0, 15));
    EXPECT_TRUE(health.HasRecovered(0, 16));
    // This one slow reply delays the return to normal: with 16 as the last argument a fast reply
    // does not yet restore it, with 17 it does.
    health.TakeReply(5, 2'000'001, 0, 10);
    EXPECT_FALSE(health.TakeReply(5, 5000, 0, 16).restored);
    EXPECT_TRUE(health.TakeReply(5, 5000, 0, 17).restored);
}

TEST(LinkChoice, PrefersSettledConnectionsNearTheBest) {
    constexpr Millis kNow = 100'000;
    // The defaults describe a settled link that has just replied, so a row spells out only what
    // differs.
    const auto link = [](std::optional<uint64_t> rttMicros, Millis normalFor = 20000, Millis sinceReply = 0) {
        return Rate({.lastReply = kNow - sinceReply, .normalSince = kNow - normalFor, .smoothedRttMicros = rttMicros},
                    kNow);
    };
    // A round trip of 14000 is near enough to 10000 to share the traffic, 40000 is not. A link
    // normal for only 15 s gives way to a settled one near it, but not to one at 40000. With no
    // reply for 9 s, or no measurement, it loses even to 40000, yet it is still picked when there
    // is no other link.
    const struct {
        LinkRatings ratings;
        std::array<bool, 2> picked;
    } cases[] = {
        {{link(10000), link(40000)}, {true, false}},
        {{link(10000), link(14000)}, {true, true}},
        {{link(10000, 15000), link(14000)}, {false, true}},
        {{link(10000, 15000), link(40000)}, {true, false}},
        {{link(10000, 20000, 9000), link(40000)}, {false, true}},
        {{link({}), link(40000)}, {false, true}},
        {{link(0), link(0)}, {true, true}},
        {{std::nullopt, link({}, 0)}, {false, true}},
    };
    for (const auto& each : cases) EXPECT_EQ(PickFastest(each.ratings), each.picked) << &each - cases;
}

TEST(SendRing, HoldsEveryDestinationOnce) {
    SendRing ring;
    // The fill below then starts on a used ring, and slot 7 must be accepted again after it has
    // left.
    ring.Push(7);
    ring.Pop();
    for (DestinationSlot slot = 0; slot < kDestinationCapacity; ++slot) ASSERT_TRUE(ring.Push(slot));
    EXPECT_FALSE(ring.Push(7));
    for (DestinationSlot slot = 0; slot < kDestinationCapacity; ++slot) ASSERT_EQ(ring.Pop(), slot);
    EXPECT_FALSE(ring.Pop());
}

// The allowed queue shrinks as free space falls below 500, 200 and 50. With 499 free, 4799 is
// queued and 4800 dropped; with 200 free, 2400 still passes, but with 199 it does not. Below 50,
// reaching 1200 also clears the queues. An empty queue is accepted even when nothing is free.
TEST(Relay, AllowsShorterQueuesAsThePoolEmpties) {
    using enum RelayVerdict;
    const struct {
        uint32_t free, queued;
        RelayVerdict verdict;
    } cases[] = {{500, 9000, kQueue}, {499, 4799, kQueue}, {499, 4800, kDrop}, {200, 2400, kQueue},
                 {199, 2399, kQueue}, {199, 2400, kDrop},  {49, 1199, kDrop},  {49, 1200, kDropAndClearQueues},
                 {0, 0, kQueue}};
    for (const auto& [free, queued, verdict] : cases) {
        EXPECT_EQ(EETB_JudgePressure(queued, {1000, 1000 - free}), verdict) << free << " " << queued;
    }
}

}  // namespace
}  // namespace orx
