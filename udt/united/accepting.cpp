// A listener's queue of connections.
#include "udt/exception.h"
#include "udt/united.h"

namespace orx::udt {

std::optional<UDTSOCKET> CUDTUnited::accept(UDTSOCKET u, platform::Endpoint* peer) {
    const SocketPtr listener = locate(u);
    std::unique_lock lock(controlLock_);
    if (listener->state != UDT_STATE_LISTENING) throw CUDTException(kErrorNotListening);
    const Options options = listener->udt->options();
    if (options.rendezvous) throw CUDTException(kErrorRendezvousListen);

    const auto isClosed = [&] { return listener->state != UDT_STATE_LISTENING || listener->udt->isBroken(); };
    if (options.recvBlocking) {
        listener->acceptReady.wait(lock, [&] { return !listener->queued.empty() || isClosed(); });
        if (isClosed()) throw CUDTException(kErrorNotListening);
    }
    if (listener->queued.empty() || isClosed()) return std::nullopt;

    const UDTSOCKET accepted = listener->queued.extract(listener->queued.begin()).value();
    publishQueue(*listener);
    if (peer) *peer = sockets_.at(accepted)->udt->peer();
    return accepted;
}

std::optional<CHandShake> CUDTUnited::acceptHandshake(UDTSOCKET listenerId, const platform::Endpoint& from,
                                                      CHandShake request) {
    const std::lock_guard guard(controlLock_);
    if (const SocketPtr existing = findByPeer(from, {request.socketId, request.isn})) {
        if (!existing->udt->isBroken()) return existing->udt->acceptanceOf(request);
        retire(*existing, CTimer::micros());
    }
    const auto listener = sockets_.find(listenerId);
    if (listener != sockets_.end() && queueConnection(*listener->second, from, request)) return std::nullopt;
    request.requestType = RequestType::kRefusal;
    return request;
}

CUDTUnited::SocketPtr CUDTUnited::findByPeer(const platform::Endpoint& from, PeerKey key) const {
    for (auto [entry, end] = acceptedByPeer_.equal_range(key); entry != end; ++entry) {
        const auto found = sockets_.find(entry->second);
        if (found != sockets_.end() && found->second->udt->peer() == from) return found->second;
    }
    return nullptr;
}

bool CUDTUnited::queueConnection(CUDTSocket& listener, const platform::Endpoint& from, const CHandShake& request) {
    if (listener.udt->isBroken() || listener.queued.size() >= listener.backlog) return false;
    SocketPtr socket;
    try {
        socket = addSocket(listener.family, listener.udt->options());
        const UDTSOCKET id = socket->udt->id();
        socket->listenerId = listener.udt->id();
        socket->peerKey = {request.socketId, request.isn};
        joinMultiplexer(*socket, listener.multiplexer);
        acceptedByPeer_.emplace(socket->peerKey, id);
        listener.queued.insert(id);
        socket->udt->acceptPeer(from, request);
    } catch (const std::bad_alloc&) {
        if (socket) retire(*socket, CTimer::micros());
        return false;
    }
    publishQueue(listener);
    return true;
}

void CUDTUnited::publishQueue(CUDTSocket& listener) {
    environment_.events.updateEvents(listener.udt->id(), kEventIn, !listener.queued.empty());
    listener.acceptReady.notify_all();
}

void CUDTUnited::closeListener(CUDTSocket& listener) {
    if (listener.udt->isBroken()) return;
    listener.closingTime = CTimer::micros();
    environment_.events.removeSocket(listener.udt->id());
    listener.udt->breakConnection(0);
    listener.acceptReady.notify_all();
}

}  // namespace orx::udt
