// The control packets that the peer sends.
#include <algorithm>
#include <cmath>

#include "udt/connection.h"

namespace orx::udt {
namespace {

constexpr double kWarningSlowdown = 1.125;
constexpr PacketRate kMinReceiveRate = 8;

PacketRate Smooth(PacketRate average, PacketRate sample) {
    return static_cast<PacketRate>((int64_t{sample} + 3 * int64_t{average}) / 4);
}

}  // namespace

void CUDT::onControl(const CPacket& packet, Micros now) {
    noteResponse(now);
    if (!handleControl(packet, now)) breakConnection(kPassesAfterFault);
}

// A packet too short for its type is ignored.
bool CUDT::handleControl(const CPacket& packet, Micros now) {
    switch (packet.controlType()) {
        case CTRL_ACK:
        case CTRL_COMPACT_ACK:
            if (const auto ackNumber = ParseLightAck(packet)) return onLightAck(*ackNumber, now);
            if (const auto ack = ParseFullAck(packet)) return onFullAck(*ack, now);
            break;
        case CTRL_NAK:
            if (const auto lost = ParseNak(packet)) return onNak(*lost, now);
            break;
        case CTRL_ACK2: onAckEcho(packet.ackTag(), now); break;
        case CTRL_SHUTDOWN: onShutdown(); break;
        case CTRL_HANDSHAKE: repeatAnswer(packet); break;
        case CTRL_RCVBUF_NOTICE:
        case CTRL_RCVBUF_NOTICE_ACK:
        case CTRL_ACK_FORMAT_OFFER:
        case CTRL_ACK_FORMAT_REPLY:
            if (const auto value = packet.firstWord()) onNegotiation(packet.controlType(), *value);
            break;
        case CTRL_CONGESTION_WARNING: onCongestionWarning(); break;
        case CTRL_PEER_ERROR: onPeerError(); break;
        case CTRL_USER: onUserMessage(packet); break;
        default: break;
    }
    return true;
}

bool CUDT::onLightAck(SeqNo ackNumber, Micros now) {
    const std::lock_guard guard(sendLock_);
    const int32_t acknowledged = SeqOffset(sender_->track.base(), ackNumber);
    if (acknowledged > sender_->track.inFlight()) return false;
    if (acknowledged <= 0) return true;

    dropAcknowledged(ackNumber, now);
    if (!sender_->track.hasLossRecords()) sender_->controller->onAck(ackNumber, now);
    updateRate();
    return true;
}

bool CUDT::onFullAck(const FullAck& ack, Micros now) {
    std::unique_lock lock(sendLock_);
    if (ack.advertisedRate >= kMinAdvertisedRate) sender_->peerRate = ack.advertisedRate;
    const int32_t acknowledged = SeqOffset(sender_->track.base(), ack.ackNumber);
    if (acknowledged > sender_->track.inFlight()) return false;
    if (acknowledged < 0 || (acknowledged == 0 && !ack.rates && ack.received.empty())) return true;

    // The echo leaves before the window opens, or the peer would time it behind a burst of data.
    lock.unlock();
    echoAck(ack.tag, now);
    lock.lock();

    takeMeasurements(ack);
    if (acknowledged > 0) dropAcknowledged(ack.ackNumber, now);
    if (!sender_->track.applyAck(ack.received, now)) return false;
    if (acknowledged > 0) sender_->controller->onAck(ack.ackNumber, now);
    updateRate();
    releaseAndSchedule(lock);
    return true;
}

void CUDT::echoAck(AckTag tag, Micros now) {
    if (now - timers_.lastEchoSent <= kSynInterval) return;
    timers_.lastEchoSent = now;
    sendControl({CTRL_ACK2, peerId_, {kEmptyWord}, tag});
}

void CUDT::takeMeasurements(const FullAck& ack) {
    if (ack.rttMicros > 0 && sender_->rtt.sampled) addRttSample(ack.rttMicros);
    if (!ack.rates) return;
    CCC::Inputs& link = sender_->controller->in;
    if (ack.rates->arrivalRate > 0) {
        link.receiveRate = std::max(Smooth(link.receiveRate, ack.rates->arrivalRate), kMinReceiveRate);
    }
    if (ack.rates->linkCapacity > 0) link.bandwidth = Smooth(link.bandwidth, ack.rates->linkCapacity);
}

void CUDT::dropAcknowledged(SeqNo ackNumber, Micros now) {
    sender_->stream.acknowledge(sender_->track.acknowledgeUpTo(ackNumber), now);
    timers_.lastResendProgress = now;
    timers_.resendCount = 1;
}

bool CUDT::onNak(SeqRange lost, Micros now) {
    std::unique_lock lock(sendLock_);
    CSndTrackWindow& track = sender_->track;
    if (SeqCompare(lost.first, lost.last) > 0 || SeqOffset(track.base(), lost.last) > track.inFlight()) return false;
    sender_->controller->onLoss(lost);

    // The receiver reports a gap when the packet behind it arrives, and has had the one before it.
    track.markReceived(SeqPrevious(lost.first));
    track.markReceived(SeqNext(lost.last));

    // The oldest packet in flight is left to the next full ACK.
    if (SeqOffset(track.base(), lost.last) <= 0) return true;
    if (SeqOffset(track.base(), lost.first) <= 0) lost.first = SeqNext(track.base());
    track.collectResends(lost, CSndTrackWindow::kMaxResendsPerReport, now);
    updateRate();
    releaseAndSchedule(lock);
    return true;
}

void CUDT::onShutdown() {
    shutdownReceived_ = true;
    breakConnection(kPassesAfterEnd);
}

void CUDT::onCongestionWarning() {
    const std::lock_guard guard(sendLock_);
    sender_->setInterval(std::ceil(static_cast<double>(sender_->interval) * kWarningSlowdown));
}

void CUDT::onPeerError() {
    const std::lock_guard guard(sendLock_);
    sender_->peerHealthy = false;
    sendReady_.notify_all();
}

void CUDT::onUserMessage(const CPacket& packet) {
    const std::lock_guard guard(sendLock_);
    sender_->controller->onCustomMessage(packet);
    updateRate();
}

}  // namespace orx::udt
