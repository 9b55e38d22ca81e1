// The manager behind the API: it owns every socket and port, and runs the collector that releases them.
//
// Its control lock comes before the locks of a CUDT. The receive workers take it to accept connections, so they are
// joined without it.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <tuple>

#include "udt/channel.h"
#include "udt/connection.h"
#include "udt/event_slots.h"
#include "udt/info_cache.h"

namespace orx::udt {

// What a manager stands on. A test or a fuzzer brings its own, and needs no thread.
struct Environment {
    std::unique_ptr<Network> network;
    CEventSlots& events;
    // For socket ids and initial sequence numbers; called by one thread at a time.
    std::function<uint32_t()> random;
    // No thread is started: the owner calls runWorkersOnce and sweepBrokenSockets.
    bool drivenByHand = false;
};

// Names a connection as its peer sees it.
struct PeerKey {
    UDTSOCKET socketId = 0;
    SeqNo isn = 0;

    bool operator<(const PeerKey& other) const { return std::tie(socketId, isn) < std::tie(other.socketId, other.isn); }
};

// The manager's record of a socket. What is not constant is under the control lock.
struct CUDTSocket {
    CUDTSocket(platform::Family socketFamily, std::shared_ptr<CUDT> engine)
        : family(socketFamily), udt(std::move(engine)) {}

    const platform::Family family;
    const std::shared_ptr<CUDT> udt;

    SocketState state = UDT_STATE_INIT;  // whether it is connecting, connected or broken, only its CUDT knows
    Micros closingTime = 0;
    std::shared_ptr<CMultiplexer> multiplexer;

    // A listener.
    size_t backlog = 0;
    std::set<UDTSOCKET> queued;
    std::condition_variable acceptReady;

    // An accepted socket.
    UDTSOCKET listenerId = kInvalidSocket;
    PeerKey peerKey;
};

// Any thread may call any function. udt/api.h describes the socket operations; here they throw CUDTException.
class CUDTUnited {
public:
    explicit CUDTUnited(Environment environment);
    ~CUDTUnited() { shutDown(); }

    // Closes every socket, which ends the calls that are blocked, and joins every thread. Not for two threads at once.
    void shutDown();
    // Ends every wait for room in the ports, also in those opened later.
    void interrupt();

    UDTSOCKET newSocket(platform::Family family);
    void bind(UDTSOCKET u, const platform::Endpoint& local);
    void bind(UDTSOCKET u, platform::Socket udpSocket);
    void listen(UDTSOCKET u, int backlog);
    // Nothing when a non-blocking listener has no connection waiting.
    std::optional<UDTSOCKET> accept(UDTSOCKET u, platform::Endpoint* peer);
    // False when the set-up goes on in the background.
    bool connect(UDTSOCKET u, const platform::Endpoint& peer);
    void close(UDTSOCKET u);
    SocketState stateOf(UDTSOCKET u);
    uint16_t localPortOf(UDTSOCKET u);
    size_t sendFrom(const platform::Endpoint& local, const platform::Endpoint& to, ByteView datagram);
    std::shared_ptr<CUDT> lookupCUDT(UDTSOCKET u) { return locate(u)->udt; }

    CCache& infoCache() { return cache_; }

    // One pass of the collector.
    void sweepBrokenSockets();
    // One round of each port's receive worker and send worker; false when no datagram moved.
    bool runWorkersOnce();

private:
    using SocketPtr = std::shared_ptr<CUDTSocket>;
    using SocketMap = std::map<UDTSOCKET, SocketPtr>;
    using MultiplexerPtr = std::shared_ptr<CMultiplexer>;
    using MultiplexerMap = std::map<MultiplexerPtr, int>;  // with the number of sockets on each

    SocketPtr locate(UDTSOCKET u);
    void bindTo(UDTSOCKET u, const std::optional<platform::Endpoint>& local, platform::Socket udpSocket);
    SeqNo prepareToConnect(CUDTSocket& socket, bool rendezvous);
    std::optional<CHandShake> acceptHandshake(UDTSOCKET listenerId, const platform::Endpoint& from, CHandShake request);
    void garbageCollect();
    void stopUnusedMultiplexers();

    // With the control lock held.
    SocketPtr addSocket(platform::Family family, Options options);
    void attachMultiplexer(CUDTSocket& socket, const platform::Endpoint& local, platform::Socket udpSocket);
    void joinMultiplexer(CUDTSocket& socket, const MultiplexerPtr& multiplexer);
    SocketPtr findByPeer(const platform::Endpoint& from, PeerKey key) const;
    bool queueConnection(CUDTSocket& listener, const platform::Endpoint& from, const CHandShake& request);
    void publishQueue(CUDTSocket& listener);
    void closeListener(CUDTSocket& listener);
    void retire(CUDTSocket& socket, Micros now);
    void retireBrokenSockets(Micros now);
    void releaseClosedSockets(Micros now);
    void closeQueuedSockets(CUDTSocket& listener, Micros now);
    void releaseSocket(CUDTSocket& socket);

    const Environment environment_;
    CCache cache_;

    std::mutex controlLock_;
    SocketMap sockets_;
    SocketMap closedSockets_;  // not yet released
    std::multimap<PeerKey, UDTSOCKET> acceptedByPeer_;
    MultiplexerMap multiplexerUsers_;  // which ports there are also under portsLock_; how many use each not
    bool closing_ = false;
    // Taken after the control lock, or alone by interrupt(): a thread may hold the control lock while it waits for
    // room in a port, and only an interrupt ends that wait.
    std::mutex portsLock_;
    bool interrupted_ = false;  // under portsLock_

    std::condition_variable collectorWake_;
    std::thread collector_;
};

}  // namespace orx::udt
