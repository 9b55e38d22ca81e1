#include "udt/congestion.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace orx::udt {
namespace {

constexpr double kSecondMicros = kMicrosPerSecond;
constexpr double kMinWindow = 16.0;
constexpr double kMaxWindowGrowth = 1.15;
constexpr double kMaxWindowShrink = 1.125;
constexpr double kMinIncrease = 0.01;  // packets per rate-control interval
constexpr double kIncreasePerSpareBit = 0.0000015;
constexpr double kMaxRateGrowth = 1.05;
// Until the rate is back where it was before the last loss, at most this part of the capacity counts as spare.
constexpr PacketRate kRecoveryDivisor = 9;
constexpr int kReportsHeededPerPeriod = 5;

double LossFactor(int64_t lostPackets) {
    if (lostPackets == 1) return 1.02;
    if (lostPackets <= 5) return 1.05;
    if (lostPackets >= 7 && lostPackets <= 10) return 1.1;
    return 1.125;
}

}  // namespace

void CUDTCC::init(Micros now) {
    in.rateControlInterval = kSynInterval;
    out.ackPeriod = kSynInterval;
    lastRateControl_ = now;
    lastAck_ = in.currentSequence;
    lastDecreaseSequence_ = SeqPrevious(lastAck_);
    random_.seed(in.socketId);
}

void CUDTCC::onAck(SeqNo ackNumber, Micros now) {
    if (now - lastRateControl_ < in.rateControlInterval) return;
    lastRateControl_ = now;

    if (slowStart_) {
        out.window += static_cast<double>(SeqLength(lastAck_, ackNumber));
        lastAck_ = ackNumber;
        if (out.window <= in.maxWindow) return;
        leaveSlowStart();
    } else {
        followReceiveRate();
    }
    if (!std::exchange(lossSinceIncrease_, false)) increaseRate();
}

void CUDTCC::onLoss(SeqRange lost) {
    if (std::exchange(slowStart_, false)) out.periodMicros = windowPeriod();
    lossSinceIncrease_ = true;

    if (SeqCompare(lost.first, lastDecreaseSequence_) > 0) {
        startCongestionPeriod(lost);
    } else if (nakCount_ < kReportsHeededPerPeriod && ++nakCount_ % decreaseRandom_ == 0) {
        decreaseRate(lost);
    }
}

void CUDTCC::onTimeout() {
    if (slowStart_) leaveSlowStart();
}

// The period that sends one window per round trip.
double CUDTCC::windowPeriod() const { return static_cast<double>(in.rtt + in.rateControlInterval) / out.window; }

void CUDTCC::leaveSlowStart() {
    slowStart_ = false;
    out.periodMicros = windowPeriod();
    if (in.receiveRate > 0) out.periodMicros = std::min(out.periodMicros, kSecondMicros / in.receiveRate);
}

void CUDTCC::followReceiveRate() {
    const double wanted =
        in.receiveRate / kSecondMicros * static_cast<double>(in.rtt + in.rateControlInterval) + kMinWindow;
    out.window = std::max(std::clamp(wanted, out.window / kMaxWindowShrink, out.window * kMaxWindowGrowth), kMinWindow);
}

void CUDTCC::increaseRate() {
    const double period = out.periodMicros;
    double spareRate = std::trunc(in.bandwidth - kSecondMicros / period);
    if (period > lastDecreasePeriod_) {
        const PacketRate recoveryRate = in.bandwidth / kRecoveryDivisor;
        spareRate = std::min<double>(spareRate, recoveryRate);
    }

    double increase = kMinIncrease;
    if (spareRate > 0) {
        const double spareBits = std::pow(10.0, std::ceil(std::log10(spareRate * in.mss * 8)));
        increase = std::max(increase, spareBits * kIncreasePerSpareBit / in.mss);
    }
    const auto interval = static_cast<double>(in.rateControlInterval);
    out.periodMicros = std::max(period * interval / (period * increase + interval), period / kMaxRateGrowth);
}

void CUDTCC::startCongestionPeriod(SeqRange lost) {
    lastDecreasePeriod_ = out.periodMicros;
    decreaseRate(lost);
    averageNakCount_ = static_cast<int>(std::ceil(0.875 * averageNakCount_ + 0.125 * nakCount_));
    nakCount_ = 1;
    // Flows that share a bottleneck should not all back off at the same reports.
    const double share = static_cast<double>(random_()) / std::minstd_rand::max();
    decreaseRandom_ = std::max(1, static_cast<int>(std::ceil(averageNakCount_ * share)));
}

void CUDTCC::decreaseRate(SeqRange lost) {
    out.periodMicros = std::ceil(out.periodMicros * LossFactor(SeqLength(lost.first, lost.last)));
    lastDecreaseSequence_ = in.currentSequence;
}

}  // namespace orx::udt
