// The acknowledgements that this side sends, and their echoes.
#include <algorithm>
#include <limits>

#include "udt/connection.h"

namespace orx::udt {
namespace {

// A gap that has not changed is reported again after this many ticks of the ACK timer.
constexpr int kTicksBetweenGapReports = 2;
constexpr size_t kMinAnnouncedFreePackets = 2;

}  // namespace

void CUDT::sendControl(const ControlDatagram& datagram, IfFull ifFull) {
    multiplexer_->sendControl(datagram, peer_, ifFull);
}

bool CUDT::shouldSendFullAck(Micros now) {
    const CRcvArrivalRing& arrivals = receiver_->arrivals;
    acks_.quietGapTicks = arrivals.hasGap() ? acks_.quietGapTicks + 1 : 0;
    if (acks_.newData || arrivals.gapUnreported() || acks_.quietGapTicks >= kTicksBetweenGapReports) return true;
    return !acks_.isEchoed() && now - acks_.lastFullAck >= acks_.interval + sender_->rtt.upperBound();
}

void CUDT::sendFullAck(Micros now) {
    if (std::exchange(acks_.newData, false)) acks_.lastTag.generation = SeqNext(acks_.lastTag.generation);
    acks_.lastTag.sequence = SeqNext(acks_.lastTag.sequence);

    const Micros rtt = sender_->rtt.time;
    FullAck ack{.tag = acks_.lastTag,
                .ackNumber = receiver_->ackNumber,
                .rttMicros = static_cast<int32_t>(std::min<Micros>(rtt, std::numeric_limits<int32_t>::max())),
                .advertisedRate = receiver_->rate.advertisedRate(),
                .freePackets = static_cast<uint32_t>(std::max(freeReceiveSpace(), kMinAnnouncedFreePackets)),
                .received = receiver_->arrivals.buildRanges(receiver_->ackNumber, acks_.format)};
    if (!acks_.lastRateReport || now - *acks_.lastRateReport >= rtt) {
        ack.rates = RateReport{receiver_->gaps.arrivalRate(), receiver_->gaps.linkCapacity()};
        acks_.lastRateReport = now;
    }

    acks_.lastReported = ack.ackNumber;
    acks_.sent.store(ack.tag.sequence, now);
    acks_.lastFullAck = now;
    acks_.quietGapTicks = 0;
    acks_.packetsSinceAck = 0;
    sendControl(BuildFullAck(ack, acks_.format, peerId_));
}

size_t CUDT::freeReceiveSpace() {
    const std::lock_guard guard(recvLock_);
    return receiver_->stream.freeSpace();
}

// Once the last full ACK is echoed, a light ACK still goes out when it moves the peer's window: a sender whose window
// is full would otherwise sit idle until the next full ACK, which caps a stream at one window per ACK period.
void CUDT::sendLightAck() {
    acks_.packetsSinceAck = 0;
    if (acks_.isEchoed() && receiver_->ackNumber == acks_.lastReported) return;
    acks_.lastReported = receiver_->ackNumber;
    sendControl(BuildLightAck(receiver_->ackNumber, peerId_));
}

void CUDT::onAckEcho(AckTag tag, Micros now) {
    if (SeqCompare(tag.generation, acks_.echoedGeneration) > 0) acks_.echoedGeneration = tag.generation;
    const std::optional<Micros> sample = acks_.sent.takeSample(tag.sequence, now);
    if (!sample) return;

    const std::lock_guard guard(sendLock_);
    addRttSample(*sample);
    sender_->track.setResendTiming(sender_->interval, acks_.interval + sender_->rtt.upperBound());
}

void CUDT::addRttSample(Micros sample) {
    sender_->rtt.addSample(sample);
    sender_->controller->setRtt(sender_->rtt.time);
    acks_.interval = sender_->controller->in.rateControlInterval;
}

}  // namespace orx::udt
