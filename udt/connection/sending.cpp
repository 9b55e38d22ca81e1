// From the application's bytes to paced packets.
#include <algorithm>
#include <cmath>

#include "udt/connection.h"
#include "udt/connection/wait.h"
#include "udt/exception.h"

namespace orx::udt {
namespace {

constexpr double kMinSendWindowPackets = 128;
// The application may run this far ahead of the window.
constexpr size_t kWindowSlackPackets = 32;

}  // namespace

size_t CUDT::send(ByteView data, SendMode mode, bool& writable) {
    std::unique_lock lock(sendLock_);
    requireSendable();
    writable = true;
    if (data.empty()) return 0;

    size_t taken = data.size();
    if (mode == SendMode::kStream) {
        if (options_.sendBlocking && sendRoom() == 0) waitForRoom(lock);
        taken = appendToStream(data);
        writable = sendRoom() > 0;
        if (!writable) setWritable(false);
    } else if (sender_->datagrams.used() < sender_->bufferLimit) {
        sender_->datagrams.add(data, CTimer::micros());
    }
    releaseAndSchedule(lock, SendFrom::kCaller);
    return taken;
}

void CUDT::requireSendable() const {
    if (hasEnded()) throw CUDTException(kErrorBroken);
    if (!connected_) throw CUDTException(kErrorNotConnected);
}

void CUDT::waitForRoom(std::unique_lock<std::mutex>& sendLock) {
    WaitUntil(sendReady_, sendLock, options_.sendTimeoutMillis,
              [&] { return !isLive() || !sender_->peerHealthy || sendRoom() > 0; });
    requireSendable();
    if (!std::exchange(sender_->peerHealthy, true)) throw CUDTException(kErrorPeer);
}

size_t CUDT::appendToStream(ByteView data) {
    CSndBuffer& stream = sender_->stream;
    const size_t count = std::min<uint64_t>(data.size(), uint64_t{sendRoom()} * stream.blockSize());
    if (count == 0) return 0;
    const Micros now = CTimer::micros();
    if (stream.empty()) lastResponse_ = now;
    stream.add(data.first(count), now);
    return count;
}

// The packets that the peer says it can take in one round trip.
size_t CUDT::sendWindow() const {
    const auto roundTrip = static_cast<double>(sender_->rtt.time + sender_->rtt.variance);
    const double window = std::max(std::ceil(roundTrip * sender_->peerRate / kMicrosPerSecond), kMinSendWindowPackets);
    return static_cast<size_t>(std::min(window, static_cast<double>(sender_->bufferLimit)));
}

size_t CUDT::sendRoom() const {
    const size_t allowed = std::min(sender_->bufferLimit, sendWindow() + kWindowSlackPackets);
    return allowed - std::min(allowed, sender_->stream.used());
}

void CUDT::setWritable(bool writable) {
    if (std::exchange(sender_->writable, writable) != writable) events_.updateEvents(id_, kEventOut, writable);
}

void CUDT::updateRate() {
    double period = sender_->controller->out.periodMicros;
    if (options_.maxBytesPerSecond > 0) {
        const double packetsPerSecond = static_cast<double>(options_.maxBytesPerSecond) / mss_;
        period = std::max(period, kMicrosPerSecond / packetsPerSecond);
    }
    sender_->setInterval(period);
    if (sendRoom() == 0) return;
    setWritable(true);
    sendReady_.notify_all();
}

void CUDT::releaseAndSchedule(std::unique_lock<std::mutex>& sendLock, SendFrom from) {
    const bool mustList = sender_->hasPacketToSend() && !std::exchange(sender_->scheduled, true);
    sendLock.unlock();
    if (!mustList) return;
    CSndQueue& queue = multiplexer_->sendQueue();
    if (from == SendFrom::kCaller) {
        queue.start(shared_from_this());
    } else {
        queue.schedule(shared_from_this(), CTimer::nanos());
    }
}

std::optional<Nanos> CUDT::sendDuePackets(SendBatch& batch, Nanos now) {
    const std::lock_guard guard(sendLock_);
    if (!isLive()) return std::nullopt;
    std::optional<Nanos> due = now;
    while (due && *due <= now && !batch.full()) due = nextPacket(batch, now);
    if (!due) {
        sender_->pacer.reset();
        sender_->scheduled = false;
    }
    return due;
}

// Adds the most urgent packet and tells when the next may follow; nothing when there was none.
std::optional<Nanos> CUDT::nextPacket(SendBatch& batch, Nanos now) {
    Sender& sender = *sender_;
    const auto addFromStream = [&](SeqNo number, bool retransmission) {
        const CSndBuffer::Block& block = sender.stream.block(SeqOffset(sender.track.base(), number));
        batch.add(CPacket::streamData(number, block.messageWord, retransmission, peerId_, block.bytes), peer_);
    };

    if (!sender.datagrams.empty()) {
        batch.add(CPacket::secondStreamData(sender.nextDatagramNumber, peerId_, sender.datagrams.block(0).bytes),
                  peer_);
        sender.nextDatagramNumber = SeqNext(sender.nextDatagramNumber);
        sender.datagrams.acknowledge(1, now / kNanosPerMicro);
    } else if (const std::optional<SeqNo> lost = sender.track.takeResend(now / kNanosPerMicro)) {
        addFromStream(*lost, true);
    } else if (sender.hasUnsentData()) {
        const SeqNo number = sender.track.takeNewNumber();
        sender.controller->in.currentSequence = number;
        addFromStream(number, false);
        if (StartsProbePair(number)) {
            sender.pacer.reset();
            return now;
        }
    } else {
        return std::nullopt;
    }
    return sender.pacer.nextDue(now, sender.interval * kNanosPerMicro);
}

}  // namespace orx::udt
