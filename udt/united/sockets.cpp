// Making, binding, connecting and closing sockets.
#include <algorithm>

#include "udt/exception.h"
#include "udt/united.h"

namespace orx::udt {
namespace {

// Another thread may have closed the socket since it was looked up.
void RequireState(const CUDTSocket& socket, SocketState wanted, ErrorCode otherwise) {
    if (socket.state == UDT_STATE_CLOSED) throw CUDTException(kErrorInvalidSocket);
    if (socket.state != wanted) throw CUDTException(otherwise);
}

}  // namespace

UDTSOCKET CUDTUnited::newSocket(platform::Family family) {
    const std::lock_guard guard(controlLock_);
    if (closing_) throw CUDTException(kErrorSetup);
    return addSocket(family, {})->udt->id();
}

CUDTUnited::SocketPtr CUDTUnited::addSocket(platform::Family family, Options options) {
    UDTSOCKET id = 0;
    while (id == 0 || sockets_.contains(id) || closedSockets_.contains(id)) {
        id = static_cast<UDTSOCKET>(environment_.random() % kMaxSeqNo);
    }
    auto udt = std::make_shared<CUDT>(id, std::move(options), environment_.events, cache_);
    SocketMap added{{id, std::make_shared<CUDTSocket>(family, std::move(udt))}};
    environment_.events.addSocket(id);
    return sockets_.insert(added.extract(id)).position->second;
}

CUDTUnited::SocketPtr CUDTUnited::locate(UDTSOCKET u) {
    const std::lock_guard guard(controlLock_);
    const auto found = sockets_.find(u);
    if (found == sockets_.end()) throw CUDTException(kErrorInvalidSocket);
    return found->second;
}

void CUDTUnited::bind(UDTSOCKET u, const platform::Endpoint& local) { bindTo(u, local, {}); }

void CUDTUnited::bind(UDTSOCKET u, platform::Socket udpSocket) {
    const std::optional<platform::Endpoint> local = udpSocket.LocalEndpoint();
    bindTo(u, local, std::move(udpSocket));
}

void CUDTUnited::bindTo(UDTSOCKET u, const std::optional<platform::Endpoint>& local, platform::Socket udpSocket) {
    const SocketPtr socket = locate(u);
    const std::lock_guard guard(controlLock_);
    RequireState(*socket, UDT_STATE_INIT, kErrorUnsupported);
    if (!local || local->family != socket->family) throw CUDTException(kErrorBadParameter);
    attachMultiplexer(*socket, *local, std::move(udpSocket));
}

void CUDTUnited::attachMultiplexer(CUDTSocket& socket, const platform::Endpoint& local, platform::Socket udpSocket) {
    const Options options = socket.udt->options();
    for (const auto& [multiplexer, users] : multiplexerUsers_) {
        // A second UDP socket on the port would take datagrams away from the first, so `udpSocket` is closed.
        if (users > 0 && multiplexer->canBeSharedBy(local, options)) return joinMultiplexer(socket, multiplexer);
    }

    const UdpBufferSizes sizes{options.udpSendBufferBytes, options.udpRecvBufferBytes};
    Network& network = *environment_.network;
    const auto multiplexer = std::make_shared<CMultiplexer>(
        udpSocket.IsOpen() ? network.attach(std::move(udpSocket), sizes) : network.open(local, sizes), local.family,
        options);
    // Should a later step fail, joining the workers here is safe: without a listener they never want the control lock.
    if (!environment_.drivenByHand) multiplexer->startWorkers();
    joinMultiplexer(socket, multiplexer);
}

void CUDTUnited::joinMultiplexer(CUDTSocket& socket, const MultiplexerPtr& multiplexer) {
    {
        const std::lock_guard ports(portsLock_);
        ++multiplexerUsers_[multiplexer];
        if (interrupted_) multiplexer->interrupt();
    }
    socket.multiplexer = multiplexer;
    socket.udt->open(multiplexer);
    socket.state = UDT_STATE_OPENED;
}

void CUDTUnited::listen(UDTSOCKET u, int backlog) {
    const SocketPtr socket = locate(u);
    const std::lock_guard guard(controlLock_);
    if (socket->state == UDT_STATE_LISTENING) return;
    RequireState(*socket, UDT_STATE_OPENED, kErrorUnbound);
    if (socket->udt->isConnected()) throw CUDTException(kErrorUnbound);
    if (socket->udt->options().rendezvous) throw CUDTException(kErrorRendezvousListen);
    if (backlog <= 0) throw CUDTException(kErrorBadParameter);

    socket->udt->listen([this, u](const platform::Endpoint& from, const CHandShake& request) {
        return acceptHandshake(u, from, request);
    });
    socket->backlog = backlog;
    socket->state = UDT_STATE_LISTENING;
}

bool CUDTUnited::connect(UDTSOCKET u, const platform::Endpoint& peer) {
    const SocketPtr socket = locate(u);
    if (peer.family != socket->family) throw CUDTException(kErrorBadParameter);
    const Options options = socket->udt->options();
    socket->udt->connect(peer, prepareToConnect(*socket, options.rendezvous));
    if (options.recvBlocking) socket->udt->awaitConnection();
    return options.recvBlocking;
}

// Returns the initial sequence number.
SeqNo CUDTUnited::prepareToConnect(CUDTSocket& socket, bool rendezvous) {
    const std::lock_guard guard(controlLock_);
    if (socket.state == UDT_STATE_INIT) {
        if (rendezvous) throw CUDTException(kErrorRendezvousUnbound);
        attachMultiplexer(socket, platform::Endpoint::Any(socket.family), {});
    }
    RequireState(socket, UDT_STATE_OPENED, kErrorConnected);
    return ToSeqNo(environment_.random());
}

void CUDTUnited::close(UDTSOCKET u) {
    const SocketPtr socket = locate(u);
    std::unique_lock lock(controlLock_);
    if (socket->state == UDT_STATE_LISTENING) return closeListener(*socket);
    lock.unlock();
    socket->udt->close();
    lock.lock();
    retire(*socket, CTimer::micros());
}

SocketState CUDTUnited::stateOf(UDTSOCKET u) {
    const std::lock_guard guard(controlLock_);
    const auto found = sockets_.find(u);
    if (found == sockets_.end()) return closedSockets_.contains(u) ? UDT_STATE_CLOSED : UDT_STATE_NONEXIST;
    const CUDTSocket& socket = *found->second;
    if (socket.udt->isBroken()) return UDT_STATE_BROKEN;
    if (socket.udt->isAwaitingConnection()) return UDT_STATE_CONNECTING;
    return socket.udt->isConnected() ? UDT_STATE_CONNECTED : socket.state;
}

uint16_t CUDTUnited::localPortOf(UDTSOCKET u) {
    const SocketPtr socket = locate(u);
    const std::lock_guard guard(controlLock_);
    if (!socket->multiplexer) throw CUDTException(kErrorUnbound);
    return socket->multiplexer->port();
}

size_t CUDTUnited::sendFrom(const platform::Endpoint& local, const platform::Endpoint& to, ByteView datagram) {
    MultiplexerPtr multiplexer;
    {
        const std::lock_guard guard(controlLock_);
        const auto user = std::ranges::find_if(sockets_, [&](const auto& entry) {
            const CUDTSocket& socket = *entry.second;
            return socket.multiplexer && socket.multiplexer->isOn(local) && !socket.udt->isBroken();
        });
        if (user == sockets_.end()) throw CUDTException(kErrorInvalidSocket);
        multiplexer = user->second->multiplexer;
    }
    // Held, the port stays open even if its last socket is released meanwhile.
    return multiplexer->sendDatagram(datagram, to) ? datagram.size() : 0;
}

}  // namespace orx::udt
