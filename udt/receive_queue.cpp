#include "udt/receive_queue.h"

#include <algorithm>
#include <new>

#include "udt/connection.h"

namespace orx::udt {
namespace {

// What was in hand is lost like any datagram, and handshakes are repeated.
template <class Work>
void IgnoreOutOfMemory(Work work) {
    try {
        work();
    } catch (const std::bad_alloc&) {
        return;
    }
}

}  // namespace

void CConnectorList::insert(std::shared_ptr<CUDT> udt, const platform::Endpoint& peer) {
    const UDTSOCKET id = udt->id();
    const std::lock_guard guard(mutex_);
    entries_[id] = {std::move(udt), peer};
}

void CConnectorList::remove(UDTSOCKET id) {
    const std::lock_guard guard(mutex_);
    entries_.erase(id);
}

std::shared_ptr<CUDT> CConnectorList::find(UDTSOCKET id, const platform::Endpoint& peer) const {
    const std::lock_guard guard(mutex_);
    for (const auto& [entryId, entry] : entries_) {
        if ((id == 0 || id == entryId) && entry.peer == peer) return entry.udt;
    }
    return nullptr;
}

std::vector<std::shared_ptr<CUDT>> CConnectorList::all() const {
    const std::lock_guard guard(mutex_);
    std::vector<std::shared_ptr<CUDT>> sockets;
    sockets.reserve(entries_.size());
    for (const auto& [id, entry] : entries_) sockets.push_back(entry.udt);
    return sockets;
}

CRcvQueue::CRcvQueue(CChannel& channel, size_t maxPayloadBytes)
    : channel_(channel),
      maxPayloadBytes_(maxPayloadBytes),
      pool_(kHeaderBytes + std::max(maxPayloadBytes, kMaxControlPayloadBytes)) {
    for (UnitPtr& unit : units_) unit = pool_.take();
}

bool CRcvQueue::setListener(std::shared_ptr<CUDT> listener) {
    const std::lock_guard guard(listenerLock_);
    if (listener_ && !listener_->isBroken()) return false;
    listener_ = std::move(listener);
    return true;
}

void CRcvQueue::removeListener(const CUDT& listener) {
    const std::lock_guard guard(listenerLock_);
    if (listener_.get() == &listener) listener_.reset();
}

void CRcvQueue::adopt(const std::shared_ptr<CUDT>& udt, Micros now) {
    // Both allocations come before either container changes for good, so a failure leaves them in step.
    CRcvTimerList timer{{now, udt->id()}};
    Served& served = connections_[udt->id()];
    // One timer per entry: a second one for the same id would stay due for ever, or outlive the entry.
    if (served.udt) {
        // The socket that is let go may have been the last to get data, and may not outlive its entry.
        if (served.udt != udt && served.udt.get() == unannounced_) switchReaderTo(nullptr);
        timers_.erase(served.timer);
    }
    served = {udt, timers_.insert(timer.extract(timer.begin()))};
}

size_t CRcvQueue::receiveDue() {
    size_t count = 0;
    IgnoreOutOfMemory([&] { count = receiveBatch(); });
    switchReaderTo(nullptr);
    IgnoreOutOfMemory([&] { runTimers(CTimer::micros()); });
    return count;
}

void CRcvQueue::worker() {
    while (!closing_) {
        if (receiveDue() < kBatchDatagrams) channel_.waitForInput(timeUntilNextTimer());
    }
}

void CRcvQueue::close() {
    closing_ = true;
    channel_.interrupt();
}

void CRcvQueue::dropConnections() {
    connections_.clear();
    timers_.clear();
}

size_t CRcvQueue::receiveBatch() {
    for (size_t i = 0; i < kBatchDatagrams; ++i) datagrams_[i] = {.payload = units_[i]->storage};
    const size_t count = channel_.recvfrom(datagrams_);
    for (size_t i = 0; i < count; ++i) {
        // A receive buffer may keep the unit, so its successor is at hand first: the batch never lacks one.
        if (!spare_) spare_ = pool_.take();
        UnitPtr unit = std::exchange(units_[i], std::move(spare_));
        dispatch(datagrams_[i], unit);
        spare_ = std::move(unit);
    }
    return count;
}

void CRcvQueue::dispatch(const platform::IncomingDatagram& datagram, UnitPtr& unit) {
    if (datagram.truncated) return;
    const std::optional<CPacket> packet = CPacket::parse(datagram.payload.first(datagram.size));
    if (!packet || packet->destination() < 0) return;
    if (!packet->isControl() && packet->payload().size() > maxPayloadBytes_) return;

    const auto found = connections_.find(packet->destination());
    if (found == connections_.end()) return dispatchToSetUp(*packet, datagram.from);

    Served& served = found->second;
    CUDT& udt = *served.udt;
    if (udt.peer() != datagram.from || !udt.isLive()) return;
    if (!packet->isControl()) switchReaderTo(&udt);
    udt.breakIfOutOfMemory([&] {
        // Each packet gets a reading of its own: the rate estimates are made from the gaps between them.
        const Micros now = CTimer::micros();
        packet->isControl() ? udt.onControl(*packet, now) : udt.onData(*packet, unit, now);
        udt.onTimerTick(now);
        if (const Micros due = udt.nextTimerTick(now); due < served.timer->first) moveTimer(served, due);
    });
}

void CRcvQueue::dispatchToSetUp(const CPacket& packet, const platform::Endpoint& from) {
    std::shared_ptr<CUDT> listener;
    if (packet.destination() == 0) {
        const std::lock_guard guard(listenerLock_);
        listener = listener_;
    }
    if (listener) {
        listener->answerHandshake(from, packet);
    } else if (const std::shared_ptr<CUDT> connector = connectors_.find(packet.destination(), from)) {
        connector->processResponse(packet);
    }
}

// A reader is woken once for a run of packets, not for each.
void CRcvQueue::switchReaderTo(CUDT* next) {
    if (unannounced_ && unannounced_ != next) unannounced_->announceData();
    unannounced_ = next;
}

void CRcvQueue::runTimers(Micros now) {
    while (!timers_.empty() && timers_.begin()->first <= now) {
        const auto found = connections_.find(timers_.begin()->second);
        CUDT& udt = *found->second.udt;
        if (udt.isLive()) {
            udt.breakIfOutOfMemory([&] { udt.onTimerTick(now); });
            moveTimer(found->second, udt.nextTimerTick(now));
        } else {
            timers_.erase(timers_.begin());
            connections_.erase(found);
        }
    }
    for (const std::shared_ptr<CUDT>& connector : connectors_.all()) connector->onConnectorTick(now);
}

void CRcvQueue::moveTimer(Served& served, Micros due) {
    auto node = timers_.extract(served.timer);
    node.key() = due;
    served.timer = timers_.insert(std::move(node));
}

std::chrono::milliseconds CRcvQueue::timeUntilNextTimer() const {
    const Micros wait = timers_.empty() ? kTimerPeriod : timers_.begin()->first - CTimer::micros();
    return std::chrono::ceil<std::chrono::milliseconds>(
        std::chrono::microseconds(std::clamp<Micros>(wait, 0, kTimerPeriod)));
}

}  // namespace orx::udt
