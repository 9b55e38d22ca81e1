// What a connection measures: round trips, arrival rates and the link's capacity. Nothing here is thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "udt/sequence.h"
#include "udt/timer.h"

namespace orx::udt {

// Packets per second.
using PacketRate = int32_t;

// No side advertises less, and a lower figure from the peer is ignored.
inline constexpr PacketRate kMinAdvertisedRate = 128;

// The smoothed round-trip time.
struct RoundTrip {
    Micros time = 200'000;
    Micros variance = 100'000;
    bool sampled = false;

    void addSample(Micros sample);
    // The longest that an answer should take.
    Micros upperBound() const { return time + 4 * variance; }
};

// When each recent full ACK was sent, so that its echo gives a round trip.
class CACKWindow {
public:
    void store(SeqNo ackSequence, Micros now);
    // The round trip of that ACK; each gives one only.
    std::optional<Micros> takeSample(SeqNo ackSequence, Micros now);

private:
    static constexpr size_t kEntries = 1024;

    struct Entry {
        SeqNo ackSequence = -1;
        Micros sentAt = 0;
    };
    std::vector<Entry> entries_;  // grows to kEntries
};

// The gaps between recent packets, and between the two packets of recent probe pairs.
class CPktTimeWindow {
public:
    CPktTimeWindow();

    void onArrival(Nanos now);
    // For first transmissions of stream packets.
    void onProbeCandidate(SeqNo number, Nanos now);

    // Both are 0 while the gaps are too scattered to tell.
    PacketRate arrivalRate() const;
    PacketRate linkCapacity() const;

private:
    struct ProbeStart {
        SeqNo number;
        Nanos arrival;
    };

    std::array<Nanos, 16> arrivalGaps_;
    std::array<Nanos, 64> probeGaps_;
    size_t arrivalPosition_ = 0;
    size_t probePosition_ = 0;
    std::optional<Nanos> lastArrival_;
    std::optional<ProbeStart> probeStart_;
};

// The rate at which this side tells its peer that it can receive: the peak of the last eight busy seconds.
class ReceiveRateEstimator {
public:
    void onArrival(Nanos now);
    PacketRate advertisedRate() const { return advertised_; }

private:
    void estimateReceiveRate(Nanos elapsed, int64_t second);

    std::optional<Nanos> lastEstimate_;
    int arrivals_ = 0;
    std::array<PacketRate, 8> peaks_{};
    size_t currentPeak_ = 0;
    int64_t currentSecond_ = 0;
    PacketRate advertised_ = kMinAdvertisedRate;
};

}  // namespace orx::udt
