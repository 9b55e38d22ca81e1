// From arriving data packets to the application's reads.
#include "udt/connection.h"
#include "udt/connection/wait.h"
#include "udt/exception.h"

namespace orx::udt {

std::optional<size_t> CUDT::recv(MutableBytes buffer, RecvFlags& flags) {
    std::unique_lock lock(recvLock_);
    requireReceivable();
    flags = {};
    if (buffer.empty()) return 0;

    if (receiver_->datagrams.hasData()) {
        const size_t count = receiver_->datagrams.readOnePacket(buffer);
        flags = {.secondStream = true, .drained = noteIfDrained()};
        return count;
    }
    if (!receiver_->stream.hasData()) {
        if (!options_.recvBlocking) return std::nullopt;
        WaitUntil(recvReady_, lock, options_.recvTimeoutMillis,
                  [&] { return !isLive() || receiver_->stream.hasData(); });
        requireReceivable();
        if (!receiver_->stream.hasData()) throw CUDTException(kErrorRecvTimeout);
    }
    const size_t count = receiver_->stream.read(buffer);
    flags.drained = noteIfDrained();
    return count;
}

void CUDT::requireReceivable() const {
    if (!connected_) throw CUDTException(kErrorNotConnected);
    if (hasEnded() && !receiver_->stream.hasData()) throw CUDTException(kErrorBroken);
}

// A connection that has ended stays readable, so that its reader comes back and learns of the end.
bool CUDT::noteIfDrained() {
    const bool drained = !receiver_->hasData() && !hasEnded();
    if (drained) setReadable(false);
    return drained;
}

void CUDT::setReadable(bool readable) {
    if (std::exchange(receiver_->readable, readable) != readable) events_.updateEvents(id_, kEventIn, readable);
}

void CUDT::onData(const CPacket& packet, UnitPtr& unit, Micros now) {
    // Stored, it would come out as a read of no bytes.
    if (packet.payload().empty()) return;
    noteResponse(now);
    receiver_->gaps.onArrival(now * kNanosPerMicro);
    receiver_->rate.onArrival(now * kNanosPerMicro);

    unit->unread = packet.payload();
    if (packet.isSecondStream()) {
        onDatagram(unit);
    } else {
        onStreamData(packet, unit, now);
    }
}

void CUDT::announceData() {
    std::unique_lock lock(recvLock_);
    if (!receiver_->hasData()) return;
    setReadable(true);
    lock.unlock();
    recvReady_.notify_all();
}

void CUDT::onDatagram(UnitPtr& unit) {
    const std::lock_guard guard(recvLock_);
    if (receiver_->datagrams.freeSpace() == 0) return;
    receiver_->datagrams.addData(unit, 0);
    receiver_->datagrams.advance(1);
}

void CUDT::onStreamData(const CPacket& packet, UnitPtr& unit, Micros now) {
    const SeqNo number = packet.sequence();
    const int32_t offset = SeqOffset(receiver_->ackNumber, number);
    if (offset < 0) return;
    if (!packet.isRetransmission()) receiver_->gaps.onProbeCandidate(number, now * kNanosPerMicro);
    if (!storeInStream(unit, offset)) return;
    ++acks_.packetsSinceAck;

    const SeqNo expected = SeqNext(receiver_->highestReceived);
    const int32_t skipped = SeqOffset(expected, number);
    if (skipped >= 0) receiver_->highestReceived = number;
    if (skipped > 0) sendControl(BuildNak({expected, SeqPrevious(number)}, peerId_));
}

bool CUDT::storeInStream(UnitPtr& unit, size_t offset) {
    const std::lock_guard guard(recvLock_);
    Receiver& receiver = *receiver_;
    if (offset >= receiver.stream.freeSpace()) return false;
    if (!receiver.stream.addData(unit, offset)) {
        receiver.arrivals.noteDuplicate();
        return false;
    }
    if (const size_t inOrder = receiver.arrivals.record(offset); inOrder > 0) {
        receiver.stream.advance(inOrder);
        receiver.ackNumber = SeqAdd(receiver.ackNumber, static_cast<int32_t>(inOrder));
        acks_.newData = true;
    }
    return true;
}

}  // namespace orx::udt
