/*
 * Turns packet arrivals and ACK echoes into a smoothed round trip, packet rates and a link
 * capacity. Gaps go into fixed rings that overwrite their oldest entry, and a rate is read from
 * those near the median. The rate for the peer is made separately, from the time that groups of
 * four arrivals take.
 */
#include "udt/measurement.h"

#include <algorithm>
#include <cstdlib>

namespace orx::udt {
namespace {

constexpr int kArrivalsPerEstimate = 4;
// A gap this many times longer or shorter than the median is noise.
constexpr Nanos kOutlierFactor = 8;

struct GapSum {
    Nanos total = 0;
    int64_t count = 0;
};

// Rounds up, and needs `elapsed` above zero: four packets in 3 ms give 1334.
PacketRate RateOf(int64_t packets, Nanos elapsed) {
    return static_cast<PacketRate>((packets * kNanosPerSecond + elapsed - 1) / elapsed);
}

// The last gap of the window takes no part.
template <size_t N>
Nanos MedianOf(std::array<Nanos, N> gaps) {
    // This reorders a copy, not the ring. Of 16 gaps, 15 take part and index 8 is the result.
    std::nth_element(gaps.begin(), gaps.begin() + N / 2, gaps.end() - 1);
    return gaps[N / 2];
}

// The rate given by the gaps near the median, added to `sum`; 0 unless they are more than half of the window.
template <size_t N>
PacketRate TypicalRate(const std::array<Nanos, N>& gaps, Nanos median, GapSum sum) {
    for (const Nanos gap : gaps) {
        // Both bounds are exclusive: a median of 800 keeps 101 to 6399. A kept gap is above zero,
        // so the average can serve as a divisor.
        if (gap <= median / kOutlierFactor || gap >= median * kOutlierFactor) continue;
        sum.total += gap;
        ++sum.count;
    }
    // Arrivals need 9 of 16 gaps. Capacity starts with its median counted once, so 32 of 64 are
    // enough.
    return sum.count > int64_t{N / 2} ? RateOf(1, sum.total / sum.count) : 0;
}

template <size_t N>
void Record(std::array<Nanos, N>& gaps, size_t& position, Nanos gap) {
    gaps[position] = gap;
    position = (position + 1) % N;
}

}  // namespace

void RoundTrip::addSample(Micros sample) {
    if (!sampled) {
        *this = {.time = sample, .variance = 0, .sampled = true};
        return;
    }
    // Must come before `time` changes, as it measures against the old one: 100000 and 10000 with a
    // sample of 140000 become 105000 and 17500.
    variance = (std::abs(sample - time) + 3 * variance) / 4;
    time = (sample + 7 * time) / 8;
}

void CACKWindow::store(SeqNo ackSequence, Micros now) {
    const size_t index = static_cast<size_t>(ackSequence) % kEntries;
    if (index >= entries_.size()) entries_.resize(index + 1);
    entries_[index] = {ackSequence, now};
}

std::optional<Micros> CACKWindow::takeSample(SeqNo ackSequence, Micros now) {
    const size_t index = static_cast<size_t>(ackSequence) % kEntries;
    if (index >= entries_.size()) return std::nullopt;
    const Entry entry = entries_[index];
    // The slot may by now hold an ACK 1024 numbers later, or have been cleared by an earlier echo.
    if (entry.ackSequence != ackSequence || entry.sentAt >= now) return std::nullopt;
    entries_[index] = {};
    return now - entry.sentAt;
}

CPktTimeWindow::CPktTimeWindow() {
    // A fresh window thus reads as 1 packet per second, and as 1000 for capacity.
    arrivalGaps_.fill(kNanosPerSecond);
    probeGaps_.fill(kNanosPerSecond / 1000);
}

void CPktTimeWindow::onArrival(Nanos now) {
    if (lastArrival_ && now > *lastArrival_) Record(arrivalGaps_, arrivalPosition_, now - *lastArrival_);
    lastArrival_ = now;
}

void CPktTimeWindow::onProbeCandidate(SeqNo number, Nanos now) {
    if (StartsProbePair(number)) {
        probeStart_ = {number, now};
    } else if (probeStart_ && number == SeqNext(probeStart_->number)) {
        Record(probeGaps_, probePosition_, now - probeStart_->arrival);
        // A duplicate of the second packet then adds no gap.
        probeStart_.reset();
    }
}

PacketRate CPktTimeWindow::arrivalRate() const { return TypicalRate(arrivalGaps_, MedianOf(arrivalGaps_), {}); }

PacketRate CPktTimeWindow::linkCapacity() const {
    const Nanos median = MedianOf(probeGaps_);
    return TypicalRate(probeGaps_, median, {.total = median, .count = 1});
}

void ReceiveRateEstimator::onArrival(Nanos now) {
    if (++arrivals_ < kArrivalsPerEstimate) return;
    if (lastEstimate_ && now > *lastEstimate_) estimateReceiveRate(now - *lastEstimate_, now / kNanosPerSecond);
    arrivals_ = 0;
    lastEstimate_ = now;
}

void ReceiveRateEstimator::estimateReceiveRate(Nanos elapsed, int64_t second) {
    const PacketRate rate = RateOf(arrivals_, elapsed);
    // Seconds without an estimate use up no slot, so old peaks outlast a pause.
    if (second != currentSecond_) {
        currentSecond_ = second;
        currentPeak_ = (currentPeak_ + 1) % peaks_.size();
        peaks_[currentPeak_] = 0;
    }
    peaks_[currentPeak_] = std::max(peaks_[currentPeak_], rate);

    // At a new peak the link may have more to give, so invite the sender to try a fifth more.
    const PacketRate peak = std::ranges::max(peaks_);
    // `rate` is already among the peaks, so the test holds only when it equals the highest: 1000
    // advertises 1200, a later 900 advertises 1000.
    advertised_ = std::max(rate >= peak ? peak * 6 / 5 : peak, kMinAdvertisedRate);
}

}  // namespace orx::udt
