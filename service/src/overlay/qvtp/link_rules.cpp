#include "overlay/qvtp/link_rules.h"

#include <algorithm>

namespace orx::qvtp {
namespace {

constexpr uint64_t kQuickRoundTripMicros = 1'000'000;
constexpr uint64_t kSlowRoundTripMicros = 2'000'000;
constexpr uint64_t kAlarmingRoundTripMicros = 8'000'000;
// The echoed stamp is the peer's to choose.
constexpr uint64_t kLongestRoundTripMicros = UINT32_MAX;

constexpr Seconds kRestoreOnReplyAfter = 7;
constexpr Seconds kRestoreQuickLinkAfter = 2;
constexpr Seconds kRestoreAnyLinkAfter = 15;
constexpr Millis kReplyExpectedEvery = 3000;

constexpr Millis kOverdueAfter = 9000;
constexpr Millis kSettledAfter = 15000;
constexpr Millis kQuietAfter = 15000;
constexpr Millis kSuspectAfter = 30000;
constexpr Millis kGiveUpAfter = 45000;

Reaction ReactAsClient(LinkPhase phase, LinkEvent event) {
    if (event == LinkEvent::kDown) return phase.hasPeerAddress ? Reaction::kAwaitReconnect : Reaction::kDialAgain;
    if (event == LinkEvent::kUp)
        return phase.state == LinkState::kIdle ? Reaction::kAnnounce : Reaction::kNoteUnexpectedUp;
    return phase.state == LinkState::kConnected ? Reaction::kBecomeNormal : Reaction::kNone;
}

Reaction ReactAsServer(LinkPhase phase, LinkEvent event) {
    if (event == LinkEvent::kDown) return Reaction::kDelete;
    // Only a punched connection starts idle; an accepted one is connected from the start.
    if (event == LinkEvent::kUp)
        return phase.state == LinkState::kIdle ? Reaction::kAwaitAnnouncement : Reaction::kNone;
    return phase.state == LinkState::kConnected ? Reaction::kAcceptAnnouncement : Reaction::kAcknowledgeAgain;
}

template <class Predicate>
std::array<bool, kLinkTypeCount> Pick(const LinkRatings& ratings, Predicate&& qualifies) {
    std::array<bool, kLinkTypeCount> picked{};
    for (size_t type = 0; type < kLinkTypeCount; ++type) picked[type] = ratings[type] && qualifies(*ratings[type]);
    return picked;
}

}  // namespace

Reaction React(LinkPhase phase, LinkEvent event) {
    return phase.role == LinkRole::kClient ? ReactAsClient(phase, event) : ReactAsServer(phase, event);
}

bool LinkHealth::Congest(Seconds now) {
    congestedAt = now;
    return !std::exchange(congested, true);
}

LinkHealth::ReplyOutcome LinkHealth::TakeReply(uint32_t echoedSequence, uint64_t roundTripMicros, Millis now,
                                               Seconds nowSeconds) {
    const uint64_t roundTrip = std::min(roundTripMicros, kLongestRoundTripMicros);
    smoothedRttMicros = smoothedRttMicros ? (roundTrip + 3 * *smoothedRttMicros) / 4 : roundTrip;
    lastReply = now;

    ReplyOutcome outcome;
    if (!congested && echoedSequence != sequence) {
        outcome.alarm = CongestionAlarm::kWrongSequence;
    } else if (!congested && roundTrip > kAlarmingRoundTripMicros) {
        outcome.alarm = CongestionAlarm::kSlowReply;
    }
    if (outcome.alarm != CongestionAlarm::kNone || (congested && roundTrip > kSlowRoundTripMicros)) Congest(nowSeconds);

    outcome.restored =
        congested && roundTrip < kQuickRoundTripMicros && nowSeconds - congestedAt >= kRestoreOnReplyAfter;
    if (outcome.restored) congested = false;
    return outcome;
}

bool LinkHealth::HasRecovered(Millis now, Seconds nowSeconds) const {
    if (!congested || now - lastReply >= kReplyExpectedEvery) return false;
    const Seconds age = nowSeconds - congestedAt;
    const bool isQuick = smoothedRttMicros && *smoothedRttMicros < kQuickRoundTripMicros;
    return age > kRestoreAnyLinkAfter || (isQuick && age >= kRestoreQuickLinkAfter);
}

bool LinkHealth::HasFallenSilent(Millis now) const {
    const Millis sinceReply = now - lastReply;
    return sinceReply >= kGiveUpAfter || (sinceReply >= kSuspectAfter && now - lastFrame >= kQuietAfter);
}

LinkRating Rate(const LinkHealth& health, Millis now) {
    LinkRating rating{.settled = now - health.normalSince > kSettledAfter, .latencyMicros = health.smoothedRttMicros};
    const Millis sinceReply = now - health.lastReply;
    if (rating.latencyMicros && sinceReply >= kOverdueAfter) {
        *rating.latencyMicros += uint64_t{sinceReply - kReplyExpectedEvery} * 1000;
    }
    return rating;
}

std::optional<uint64_t> BestLatencyMicros(const LinkRatings& ratings) {
    std::optional<uint64_t> best;
    for (const std::optional<LinkRating>& rating : ratings) {
        if (rating && rating->latencyMicros) best = std::min(best.value_or(UINT64_MAX), *rating->latencyMicros);
    }
    return best;
}

std::array<bool, kLinkTypeCount> PickFastest(const LinkRatings& ratings) {
    const std::optional<uint64_t> best = BestLatencyMicros(ratings);
    const auto isFast = [&](const LinkRating& rating) {
        return !best || (rating.latencyMicros && 2 * *rating.latencyMicros < 3 * *best);
    };
    constexpr std::array<bool, kLinkTypeCount> kNonePicked{};
    auto picked = Pick(ratings, [&](const LinkRating& rating) { return rating.settled && isFast(rating); });
    if (picked == kNonePicked) picked = Pick(ratings, isFast);
    if (picked == kNonePicked) picked = Pick(ratings, [](const LinkRating&) { return true; });
    return picked;
}

}  // namespace orx::qvtp
