// The timers of a connection: acknowledging, resending, and giving up on the peer.
#include <algorithm>

#include "udt/connection.h"

namespace orx::udt {
namespace {

constexpr int32_t kPacketsPerLightAck = 64;
constexpr Micros kMinExpiryUnit = 300'000;
// A peer that has been silent this long is given more time for each resend.
constexpr Micros kSilenceBeforeBackoff = kMicrosPerSecond;
constexpr size_t kResendsPerTimeout = 128;
// The connection breaks when both of these have been passed.
constexpr int64_t kMaxExpiries = 16;
constexpr Micros kMaxSilence = 10 * kMicrosPerSecond;

}  // namespace

void CUDT::noteResponse(Micros now) {
    timers_.expiryCount = 1;
    lastResponse_.store(now, std::memory_order_relaxed);
}

void CUDT::onTimerTick(Micros now) {
    if (!isLive()) return;
    negotiate(now);
    runAckTimer(now);
    runResendTimer(now);
    runExpiryTimer(now);
}

Micros CUDT::nextTimerTick(Micros now) const {
    // On a common grid, the idle connections of a port share one wake-up.
    const Micros routine = now - now % kTimerPeriod + kTimerPeriod;
    // A sender whose window is full sends nothing that would run this side's timers, so an owed ACK needs its own.
    const bool owesAck = acks_.newData || !acks_.isEchoed() || receiver_->arrivals.hasGap();
    return owesAck ? std::clamp(acks_.nextAckTime, now + 1, routine) : routine;
}

void CUDT::runAckTimer(Micros now) {
    const CCC::Outputs& control = sender_->controller->out;
    if (now >= acks_.nextAckTime || (control.ackPackets > 0 && acks_.packetsSinceAck >= control.ackPackets)) {
        acks_.nextAckTime = now + (control.ackPeriod > 0 ? control.ackPeriod : acks_.interval);
        if (shouldSendFullAck(now)) sendFullAck(now);
        acks_.lightAckMultiplier = 1;
    } else if (acks_.packetsSinceAck >= kPacketsPerLightAck * acks_.lightAckMultiplier) {
        sendLightAck();
        ++acks_.lightAckMultiplier;
    }
}

// How long to wait for the peer at the given attempt.
Micros CUDT::patience(int64_t attempts) const {
    return std::max(acks_.interval + sender_->rtt.upperBound() * attempts, kMinExpiryUnit * attempts);
}

void CUDT::runResendTimer(Micros now) {
    const Micros backoff = now - lastResponse_ > kSilenceBeforeBackoff ? timers_.resendCount * kMinExpiryUnit : 0;
    const Micros threshold = sender_->controller->out.rto.value_or(patience(timers_.resendCount) + backoff);
    if (now - timers_.lastResendProgress < threshold) return;

    std::unique_lock lock(sendLock_);
    if (sender_->stream.empty()) {
        timers_.lastResendProgress = now;
        timers_.resendCount = 1;
        return;
    }
    ++timers_.resendCount;
    CSndTrackWindow& track = sender_->track;
    if (track.hasQueuedResends()) return;
    track.collectResends({track.base(), track.current()}, kResendsPerTimeout, now);
    sender_->controller->onTimeout();
    updateRate();
    releaseAndSchedule(lock);
}

void CUDT::runExpiryTimer(Micros now) {
    const Micros silence = now - lastResponse_;
    if (silence < sender_->controller->out.rto.value_or(patience(timers_.expiryCount))) return;
    if (timers_.expiryCount <= kMaxExpiries || silence <= kMaxSilence) {
        ++timers_.expiryCount;
        return;
    }
    sendControl({CTRL_SHUTDOWN, peerId_, {kEmptyWord}});
    breakConnection(kPassesAfterEnd);
}

}  // namespace orx::udt
