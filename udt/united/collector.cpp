// The end of sockets and ports: a socket is first retired, which hides it from the API, and later released.
#include <algorithm>

#include "udt/start_thread.h"
#include "udt/united.h"

namespace orx::udt {
namespace {

constexpr auto kCollectorPeriod = std::chrono::seconds(1);
constexpr Micros kListenerGrace = 3 * kMicrosPerSecond;
constexpr Micros kReleaseDelay = kMicrosPerSecond;

}  // namespace

CUDTUnited::CUDTUnited(Environment environment) : environment_(std::move(environment)) {
    if (!environment_.drivenByHand) collector_ = StartThread([this] { garbageCollect(); });
}

void CUDTUnited::shutDown() {
    interrupt();
    std::unique_lock lock(controlLock_);
    closing_ = true;
    while (!sockets_.empty()) retire(*sockets_.begin()->second, CTimer::micros());
    for (const auto& [id, socket] : closedSockets_) releaseSocket(*socket);
    closedSockets_.clear();
    lock.unlock();

    collectorWake_.notify_one();
    if (collector_.joinable()) collector_.join();
    stopUnusedMultiplexers();
}

// A send that waits for room in a full port would hold up a close, and with it the exit, for seconds; whatever still
// finds room goes out.
void CUDTUnited::interrupt() {
    const std::lock_guard guard(portsLock_);
    interrupted_ = true;
    // Only the ports: their counts of users are the control lock's.
    for (const auto& port : multiplexerUsers_) port.first->interrupt();
}

void CUDTUnited::garbageCollect() {
    std::unique_lock lock(controlLock_);
    while (!collectorWake_.wait_for(lock, kCollectorPeriod, [&] { return closing_; })) {
        lock.unlock();
        sweepBrokenSockets();
        lock.lock();
    }
}

void CUDTUnited::sweepBrokenSockets() {
    {
        const std::lock_guard guard(controlLock_);
        const Micros now = CTimer::micros();
        retireBrokenSockets(now);
        releaseClosedSockets(now);
    }
    stopUnusedMultiplexers();
}

void CUDTUnited::retireBrokenSockets(Micros now) {
    for (auto next = sockets_.begin(); next != sockets_.end();) {
        CUDTSocket& socket = *(next++)->second;
        if (!socket.udt->isBroken()) continue;
        const bool isKept = socket.state == UDT_STATE_LISTENING ? now - socket.closingTime < kListenerGrace
                                                                : socket.udt->keepForReader();
        if (!isKept) retire(socket, now);
    }
}

void CUDTUnited::retire(CUDTSocket& socket, Micros now) {
    if (socket.state == UDT_STATE_CLOSED) return;
    socket.state = UDT_STATE_CLOSED;
    socket.closingTime = now;
    socket.acceptReady.notify_all();
    const UDTSOCKET id = socket.udt->id();
    closedSockets_.insert(sockets_.extract(id));

    for (const SocketMap* sockets : {&sockets_, &closedSockets_}) {
        const auto listener = sockets->find(socket.listenerId);
        if (listener != sockets->end() && listener->second->queued.erase(id) > 0) publishQueue(*listener->second);
    }
}

void CUDTUnited::releaseClosedSockets(Micros now) {
    for (auto entry = closedSockets_.begin(); entry != closedSockets_.end();) {
        CUDTSocket& socket = *entry->second;
        if (socket.udt->isLingering(now)) socket.closingTime = now;
        if (now - socket.closingTime <= kReleaseDelay) {
            ++entry;
            continue;
        }
        closeQueuedSockets(socket, now);
        releaseSocket(socket);
        entry = closedSockets_.erase(entry);
    }
}

void CUDTUnited::closeQueuedSockets(CUDTSocket& listener, Micros now) {
    for (const UDTSOCKET id : std::exchange(listener.queued, {})) {
        CUDTSocket& unaccepted = *sockets_.at(id);
        unaccepted.udt->closeNow();
        retire(unaccepted, now);
    }
}

// The CUDT lives on until the workers, and any call still inside it, have let go of it.
void CUDTUnited::releaseSocket(CUDTSocket& socket) {
    socket.udt->closeNow();
    const auto [first, end] = acceptedByPeer_.equal_range(socket.peerKey);
    const auto entry = std::find_if(first, end, [&](const auto& peer) { return peer.second == socket.udt->id(); });
    if (entry != end) acceptedByPeer_.erase(entry);
    if (socket.multiplexer) --multiplexerUsers_.at(socket.multiplexer);
}

void CUDTUnited::stopUnusedMultiplexers() {
    MultiplexerMap unused;
    {
        const std::lock_guard guard(controlLock_);
        const std::lock_guard ports(portsLock_);
        for (auto next = multiplexerUsers_.begin(); next != multiplexerUsers_.end();) {
            if (const auto entry = next++; entry->second == 0) unused.insert(multiplexerUsers_.extract(entry));
        }
    }
    for (const auto& [multiplexer, users] : unused) multiplexer->stop();
}

bool CUDTUnited::runWorkersOnce() {
    std::unique_lock lock(controlLock_);
    const MultiplexerMap multiplexers = multiplexerUsers_;
    lock.unlock();

    bool moved = false;
    for (const auto& [multiplexer, users] : multiplexers) {
        moved |= multiplexer->receiveQueue().receiveDue() > 0;
        moved |= multiplexer->sendQueue().sendDue() > 0;
    }
    return moved;
}

}  // namespace orx::udt
