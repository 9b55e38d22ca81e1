// The decisions about connections, over plain values: what an event means, when a connection is congested or dead, and
// which of an adjacent's connections carry frames.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "overlay/qvtp.h"

namespace orx::qvtp {

inline constexpr size_t kLinkTypeCount = 2;

enum class LinkEvent : uint8_t {
    kUp,
    kDown,
    kAnnouncement,  // at a client: its acknowledgement
};

struct LinkPhase {
    LinkRole role = LinkRole::kServer;
    LinkState state = LinkState::kIdle;
    bool hasPeerAddress = false;
};

enum class Reaction : uint8_t {
    kNone,
    // Clients
    kAnnounce,
    kNoteUnexpectedUp,  // connected while not idle: only logged
    kBecomeNormal,
    kAwaitReconnect,  // the transport reconnects by itself
    kDialAgain,
    // Servers
    kAwaitAnnouncement,
    kAcceptAnnouncement,
    kAcknowledgeAgain,
    kDelete,
};
Reaction React(LinkPhase phase, LinkEvent event);

enum class CongestionAlarm : uint8_t { kNone, kWrongSequence, kSlowReply };

// What the keepalives have shown of one connection. It starts out congested.
struct LinkHealth {
    bool congested = true;
    Seconds congestedAt = 0;  // when it last became or stayed so
    uint32_t sequence = 0;    // of the last request
    Millis lastRequest = 0;
    Millis lastReply = 0;
    Millis lastFrame = 0;
    Millis normalSince = 0;
    std::optional<uint64_t> smoothedRttMicros;

    // True when it was not congested before.
    bool Congest(Seconds now);

    struct ReplyOutcome {
        CongestionAlarm alarm = CongestionAlarm::kNone;
        bool restored = false;
    };
    ReplyOutcome TakeReply(uint32_t echoedSequence, uint64_t roundTripMicros, Millis now, Seconds nowSeconds);

    // The timer's rule for ending congestion.
    bool HasRecovered(Millis now, Seconds nowSeconds) const;
    bool HasFallenSilent(Millis now) const;
};

// How a normal connection compares with its twin.
struct LinkRating {
    bool settled = false;  // normal for long enough that its round trip is trusted
    std::optional<uint64_t> latencyMicros;
};
LinkRating Rate(const LinkHealth& health, Millis now);

// By link type; none where there is no normal connection.
using LinkRatings = std::array<std::optional<LinkRating>, kLinkTypeCount>;

std::optional<uint64_t> BestLatencyMicros(const LinkRatings& ratings);

// Those close to the best latency, settled ones before others; failing that, all.
std::array<bool, kLinkTypeCount> PickFastest(const LinkRatings& ratings);

}  // namespace orx::qvtp
