// The protocol engine of one socket. Its work lies in connection/, a file per concern.
//
// Three kinds of thread meet here: the application's, the port's send worker and its receive worker. Locks are taken
// in this order: connection, send, receive; those of the registry and the port's lists come last. What the receive
// worker alone touches has no lock, and it reads without one what only it writes.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>

#include "udt/ack.h"
#include "udt/connection/state.h"
#include "udt/event_slots.h"
#include "udt/handshake.h"
#include "udt/info_cache.h"
#include "udt/multiplexer.h"
#include "udt/options.h"

namespace orx::udt {

// Decides on a request that has shown a good cookie. Gives the answer to send; nothing when a new socket has sent it.
using Acceptor = std::function<std::optional<CHandShake>(const platform::Endpoint& from, const CHandShake& request)>;

// Failures are thrown as CUDTException.
class CUDT : public std::enable_shared_from_this<CUDT> {
public:
    CUDT(UDTSOCKET id, Options options, CEventSlots& events, const CCache& cache);

    UDTSOCKET id() const { return id_; }
    // Fixed once the socket is connected.
    const platform::Endpoint& peer() const { return peer_; }
    Options options() const;
    // Whether a blocking connect is in progress.
    bool isAwaitingConnection() const;
    bool isConnected() const { return connected_; }
    bool isBroken() const { return broken_; }
    bool isLive() const { return connected_ && !hasEnded(); }

    // For the application's threads.
    void setOption(Option option, const OptionValue& value);
    void open(std::shared_ptr<CMultiplexer> multiplexer);
    void listen(Acceptor acceptor);
    // Sends the first request; the receive worker does the rest.
    void connect(const platform::Endpoint& peer, SeqNo isn);
    // Blocks until the set-up has ended, and throws if it failed.
    void awaitConnection();
    size_t send(ByteView data, SendMode mode, bool& writable);
    // Nothing when a non-blocking socket has no data.
    std::optional<size_t> recv(MutableBytes buffer, RecvFlags& flags);
    // Lingers if it should. A non-blocking socket does so in the background, and the collector finishes the close.
    void close();

    // For the manager and its collector. The shutdown waits a moment for room only when the caller says so: the
    // collector closes under the control lock, which every call needs.
    void closeNow(IfFull shutdownIfFull = IfFull::kReturn);
    // Fails every operation from now on. Unread data survives `collectorPasses` passes of the collector.
    void breakConnection(int collectorPasses);
    // Uses up one of those passes; false when there is no reason to keep the socket.
    bool keepForReader();
    // Whether a closed socket still has data to deliver, and time to do so.
    bool isLingering(Micros now) const;
    // The answer that accepts a request for this connection.
    CHandShake acceptanceOf(CHandShake request) const;

    // For the send queue: adds the packets that are due, and tells when the next is; nothing when none is left.
    std::optional<Nanos> sendDuePackets(SendBatch& batch, Nanos now);

    // For the receive worker.
    void answerHandshake(const platform::Endpoint& from, const CPacket& packet);
    void acceptPeer(const platform::Endpoint& peer, const CHandShake& request);
    void processResponse(const CPacket& packet);
    void onConnectorTick(Micros now);
    // `packet` lies in `unit`, which is taken if the packet is stored.
    void onData(const CPacket& packet, UnitPtr& unit, Micros now);
    // Wakes the reader, after a run of onData.
    void announceData();
    void onControl(const CPacket& packet, Micros now);
    void onTimerTick(Micros now);
    // When onTimerTick must run again if no packet comes; always later than `now`.
    Micros nextTimerTick(Micros now) const;

    // Work cut short by a lack of memory leaves the connection's books in doubt, so the connection ends.
    template <class Work>
    void breakIfOutOfMemory(Work work) {
        try {
            work();
        } catch (const std::bad_alloc&) {
            breakConnection(kPassesAfterFault);
        }
    }

private:
    static constexpr int kPassesAfterFault = 3;
    static constexpr int kPassesAfterEnd = 10;

    bool hasEnded() const { return broken_ || closing_; }

    // setup.cpp
    void requireIdle() const;
    void sendRequest(Micros now);
    void processListenerResponse(const CPacket& packet, Micros now);
    void processRendezvousResponse(const CPacket& packet, Micros now);
    void completeConnect(const CHandShake& response, Micros now);
    void endSetUp(ErrorCode result);
    void establish(const CHandShake& peerRecord, Micros now);
    void startCongestionControl(int32_t peerFlowWindow, Micros now);
    void repeatAnswer(const CPacket& packet);

    // lifecycle.cpp
    bool linger();

    // sending.cpp, with the send lock held
    size_t appendToStream(ByteView data);
    // The application's own sends may leave from its thread; see CSndQueue::start.
    enum class SendFrom { kWorker, kCaller };
    void releaseAndSchedule(std::unique_lock<std::mutex>& sendLock, SendFrom from = SendFrom::kWorker);
    void requireSendable() const;
    void waitForRoom(std::unique_lock<std::mutex>& sendLock);
    size_t sendWindow() const;
    size_t sendRoom() const;
    void setWritable(bool writable);
    std::optional<Nanos> nextPacket(SendBatch& batch, Nanos now);
    void updateRate();

    // receiving.cpp
    void requireReceivable() const;
    void setReadable(bool readable);
    bool noteIfDrained();
    void onDatagram(UnitPtr& unit);
    void onStreamData(const CPacket& packet, UnitPtr& unit, Micros now);
    bool storeInStream(UnitPtr& unit, size_t offset);

    // acknowledgement.cpp
    void sendControl(const ControlDatagram& datagram, IfFull ifFull = IfFull::kWait);
    bool shouldSendFullAck(Micros now);
    void sendFullAck(Micros now);
    void sendLightAck();
    void onAckEcho(AckTag tag, Micros now);
    void addRttSample(Micros sample);
    size_t freeReceiveSpace();

    // control.cpp; the handlers answer false when the peer has broken the protocol
    bool handleControl(const CPacket& packet, Micros now);
    bool onLightAck(SeqNo ackNumber, Micros now);
    bool onFullAck(const FullAck& ack, Micros now);
    bool onNak(SeqRange lost, Micros now);
    void echoAck(AckTag tag, Micros now);
    void takeMeasurements(const FullAck& ack);
    void dropAcknowledged(SeqNo ackNumber, Micros now);
    void onShutdown();
    void onCongestionWarning();
    void onPeerError();
    void onUserMessage(const CPacket& packet);

    // negotiation.cpp
    void negotiate(Micros now);
    void onNegotiation(ControlType type, uint32_t value);
    void limitSendBuffer(uint32_t peerBufferPackets);

    // timers.cpp
    void noteResponse(Micros now);
    void runAckTimer(Micros now);
    void runResendTimer(Micros now);
    void runExpiryTimer(Micros now);
    Micros patience(int64_t attempts) const;

    const UDTSOCKET id_;
    CEventSlots& events_;
    const CCache& cache_;
    // Declared before the buffers, whose units belong to its pool.
    std::shared_ptr<CMultiplexer> multiplexer_;

    mutable std::mutex connectionLock_;
    mutable std::mutex sendLock_;
    std::mutex recvLock_;
    std::condition_variable setUpEnded_;
    std::condition_variable sendReady_;
    std::condition_variable recvReady_;

    // Written with all three locks held.
    Options options_;

    std::atomic<bool> connected_ = false;
    std::atomic<bool> closing_ = false;
    std::atomic<bool> broken_ = false;
    std::atomic<bool> shutdownReceived_ = false;
    std::atomic<int> collectorPassesLeft_ = 0;

    // Under the connection lock, and fixed once the socket listens or is connected.
    Micros openedAt_ = 0;
    Acceptor acceptor_;
    platform::Endpoint peer_;
    UDTSOCKET peerId_ = 0;
    SeqNo isn_ = 0;
    int32_t mss_ = 0;

    // Under the connection lock.
    std::optional<ConnectAttempt> attempt_;
    ErrorCode setUpResult_ = kSuccess;

    // Made before `connected_` is set, and kept from then on.
    std::unique_ptr<Sender> sender_;
    std::unique_ptr<Receiver> receiver_;

    // The receive worker's own.
    AckState acks_;
    Negotiation negotiation_;
    Timers timers_;
    // A send into an empty buffer restarts the wait for the peer, so the application writes this too.
    std::atomic<Micros> lastResponse_ = 0;
};

}  // namespace orx::udt
