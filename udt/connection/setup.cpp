// The three ways to a connection: as a client, as a listener's new socket, and by rendezvous.
#include <algorithm>

#include "udt/connection.h"
#include "udt/exception.h"

namespace orx::udt {
namespace {

constexpr Micros kConnectTimeout = 15 * kMicrosPerSecond;
constexpr Micros kRendezvousTimeout = 30 * kMicrosPerSecond;
// The bound is strict in onConnectorTick, so a request is repeated on the first tick more than
// 250,000 microseconds after the last one.
constexpr Micros kRequestInterval = 250'000;
// answerHandshake accepts the cookie of the current period and of the one before, so a cookie
// lasts between one and two periods: made 59 s after opening, in period 0, it holds until 120 s.
constexpr Micros kCookiePeriod = 60 * kMicrosPerSecond;
constexpr PacketRate kInitialReceiveRate = 16;
constexpr PacketRate kInitialBandwidth = 1;

// Gives nothing for the 48-byte repeated answer either, since ParseHandshake wants 52 bytes;
// processRendezvousResponse relies on that to tell the two apart.
std::optional<CHandShake> HandshakeIn(const CPacket& packet) {
    return packet.is(CTRL_HANDSHAKE) ? ParseHandshake(packet.payload()) : std::nullopt;
}

bool IsAcceptable(const CHandShake& request) {
    return request.version == kProtocolVersion && request.socketType == kStreamSocketType && request.isUsable();
}

}  // namespace

// Needs connectionLock_ held. A failed connect does not bar the next one, because endSetUp clears
// attempt_.
void CUDT::requireIdle() const {
    if (hasEnded()) throw CUDTException(kErrorSetup);
    if (acceptor_ || attempt_ || connected_) throw CUDTException(kErrorConnected);
}

void CUDT::listen(Acceptor acceptor) {
    const std::lock_guard guard(connectionLock_);
    requireIdle();
    // Stored before the listener is registered, because answerHandshake calls it without taking
    // connectionLock_. If the port already has a listener it is cleared again, so that requireIdle
    // still passes.
    acceptor_ = std::move(acceptor);
    if (!multiplexer_->receiveQueue().setListener(shared_from_this())) {
        acceptor_ = nullptr;
        throw CUDTException(kErrorPortHasListener);
    }
}

// Keeps nothing about a requester until its cookie comes back: the cookie is computed afresh from
// the sender's address each time, and the acceptor is called only for a request that returns a
// valid one.
void CUDT::answerHandshake(const platform::Endpoint& from, const CPacket& packet) {
    std::optional<CHandShake> request = ParseHandshake(packet.payload());
    if (hasEnded() || !request || packet.payload().size() != kHandshakeBytes) return;
    const int64_t minute = (CTimer::micros() - openedAt_) / kCookiePeriod;
    const std::optional<uint32_t> cookie = MakeCookie(from, minute);
    if (!cookie) return;

    std::optional<CHandShake> answer = request;
    // The record goes back with its type unchanged and the cookie filled in;
    // processListenerResponse takes that type as the sign to confirm.
    if (request->requestType == RequestType::kAskForCookie) {
        answer->cookie = *cookie;
    } else if (!packet.is(CTRL_HANDSHAKE) ||
               (request->cookie != cookie && request->cookie != MakeCookie(from, minute - 1))) {
        return;
    } else if (IsAcceptable(*request)) {
        // If this gives nothing, no answer is sent, and the requester repeats its request until
        // its deadline.
        answer = acceptor_(from, *request);
    } else {
        answer->requestType = RequestType::kRefusal;
    }
    if (answer) multiplexer_->sendControl(BuildHandshake(*answer, request->socketId), from);
}

// Both directions number their packets from the requester's isn. peer_ and isn_ must be set before
// establish, which looks the peer up in the cache and starts the send window at isn_. The answer
// must come after it, because establish sets the peerId_ and mss_ that the answer uses.
void CUDT::acceptPeer(const platform::Endpoint& peer, const CHandShake& request) {
    const std::lock_guard guard(connectionLock_);
    peer_ = peer;
    isn_ = request.isn;
    establish(request, CTimer::micros());
    sendControl(BuildHandshake(acceptanceOf(request), peerId_));
}

// The connecting side turns down an answer with a different isn or an mss above its own. Neither
// can happen here, as isn_ was taken from the request and mss_ is the smaller of the two sides'
// values.
CHandShake CUDT::acceptanceOf(CHandShake request) const {
    request.isn = isn_;
    request.mss = mss_;
    request.flowWindow = options_.offeredFlowWindow();
    request.requestType = RequestType::kConfirm;
    request.socketId = id_;
    request.peerAddress = ToAddressWords(peer_);
    return request;
}

void CUDT::connect(const platform::Endpoint& peer, SeqNo isn) {
    const std::lock_guard guard(connectionLock_);
    requireIdle();
    // Done before the request goes out, so that the answer can find this socket. An early response
    // waits in processResponse for connectionLock_.
    multiplexer_->receiveQueue().connectors().insert(shared_from_this(), peer);
    // An earlier attempt that failed has left the socket writable.
    events_.updateEvents(id_, kEventOut, false);

    const Micros now = CTimer::micros();
    peer_ = peer;
    isn_ = isn;
    attempt_ = ConnectAttempt{
        .request = {.version = kProtocolVersion,
                    .socketType = kStreamSocketType,
                    .isn = isn,
                    .mss = options_.mss,
                    .flowWindow = options_.offeredFlowWindow(),
                    .requestType = options_.rendezvous ? RequestType::kRendezvous : RequestType::kAskForCookie,
                    .socketId = id_,
                    .peerAddress = ToAddressWords(peer)},
        .deadline = now + (options_.rendezvous ? kRendezvousTimeout : kConnectTimeout)};
    sendRequest(now);
}

// Has no time limit of its own: onConnectorTick ends the attempt after its deadline. Waiting
// releases connectionLock_, which ticks and responses need. If the attempt is already over, its
// stored result is reported at once.
void CUDT::awaitConnection() {
    std::unique_lock lock(connectionLock_);
    setUpEnded_.wait(lock, [&] { return !attempt_; });
    if (setUpResult_ != kSuccess) throw CUDTException(setUpResult_);
}

bool CUDT::isAwaitingConnection() const {
    const std::lock_guard guard(connectionLock_);
    return attempt_ && options_.recvBlocking;
}

void CUDT::onConnectorTick(Micros now) {
    const std::lock_guard guard(connectionLock_);
    // The deadline is checked only when a repeat is due, so the timeout can come late: with the
    // last request at 14.9 s and the deadline at 15 s, the attempt ends on the first tick after
    // 15.15 s.
    if (!attempt_ || now - attempt_->lastRequest <= kRequestInterval) return;
    if (now < attempt_->deadline) {
        sendRequest(now);
    } else {
        endSetUp(kErrorConnectTimeout);
    }
}

// Needs attempt_ to be set. The destination is socket 0 until a rendezvous peer has been heard;
// requests to a listener go to 0 throughout.
void CUDT::sendRequest(Micros now) {
    attempt_->lastRequest = now;
    sendControl(BuildHandshake(attempt_->request, attempt_->peerRecord ? attempt_->peerRecord->socketId : 0));
}

void CUDT::processResponse(const CPacket& packet) {
    const std::lock_guard guard(connectionLock_);
    // Drops answers that arrive after the set-up has ended; both handlers dereference attempt_
    // unchecked.
    if (!attempt_) return;
    if (options_.rendezvous) {
        processRendezvousResponse(packet, CTimer::micros());
    } else {
        processListenerResponse(packet, CTimer::micros());
    }
}

void CUDT::processListenerResponse(const CPacket& packet, Micros now) {
    const std::optional<CHandShake> response = HandshakeIn(packet);
    if (!response) return;
    if (response->requestType == RequestType::kAskForCookie) {
        // The change is made in attempt_ itself, so later ticks repeat the confirming request with
        // its cookie.
        attempt_->request.requestType = RequestType::kConfirm;
        attempt_->request.cookie = response->cookie;
        sendRequest(now);
    } else if (response->requestType == RequestType::kRefusal) {
        endSetUp(kErrorRejected);
    } else if (response->isn != isn_ || !response->isUsable() || response->mss > options_.mss) {
        endSetUp(kErrorSecurity);
    } else {
        completeConnect(*response, now);
    }
}

// Each side starts with kRendezvous and switches to kConfirm once it has heard the other. The
// set-up completes when both this side's request and the record heard say kConfirm; before that, a
// usable record is answered with a confirming request.
void CUDT::processRendezvousResponse(const CPacket& packet, Micros now) {
    const std::optional<CHandShake> record = HandshakeIn(packet);
    if (!record) {
        // Data, a keepalive or the short repeated answer: the peer is connected, and its last request was lost.
        const bool peerIsConnected = !packet.isControl() || packet.is(CTRL_KEEPALIVE) || packet.is(CTRL_HANDSHAKE);
        if (peerIsConnected && attempt_->peerRecord) completeConnect(*attempt_->peerRecord, now);
        return;
    }
    if (record->requestType == RequestType::kAskForCookie || !record->isUsable()) return;

    attempt_->peerRecord = record;
    if (attempt_->request.requestType == RequestType::kRendezvous || record->requestType == RequestType::kRendezvous) {
        attempt_->request.requestType = RequestType::kConfirm;
        sendRequest(now);
    } else {
        completeConnect(*record, now);
    }
}

void CUDT::completeConnect(const CHandShake& response, Micros now) {
    ErrorCode result = kSuccess;
    try {
        negotiation_.nextRound = now;
        establish(response, now);
    } catch (const std::bad_alloc&) {
        // Kept as the attempt's result, so that awaitConnection throws it in the waiting thread.
        result = kErrorNoMemory;
    }
    endSetUp(result);
}

// Needs connectionLock_ held. attempt_ and setUpResult_ change before the notification, because
// awaitConnection tests the first and then reads the second.
void CUDT::endSetUp(ErrorCode result) {
    attempt_.reset();
    setUpResult_ = result;
    multiplexer_->receiveQueue().connectors().remove(id_);
    // Lets a caller that watches for writability learn that the attempt is over; on success
    // establish has already signalled it.
    if (result != kSuccess) events_.updateEvents(id_, kEventOut, true);
    setUpEnded_.notify_all();
}

void CUDT::establish(const CHandShake& peerRecord, Micros now) {
    peerId_ = peerRecord.socketId;
    mss_ = std::min(options_.mss, peerRecord.mss);
    sender_ = std::make_unique<Sender>(Sender{.stream = CSndBuffer(BlockSizeOf(mss_)),
                                              .datagrams = CSndBuffer(BlockSizeOf(mss_)),
                                              .track = CSndTrackWindow(isn_, options_.sendBufferPackets),
                                              .nextDatagramNumber = isn_,
                                              .bufferLimit = static_cast<size_t>(options_.sendBufferPackets)});
    // Nothing has arrived yet: with a peer isn of 1000, the next packet expected is 1000 and the
    // highest received is 999.
    receiver_ = std::make_unique<Receiver>(Receiver{.stream = CRcvBuffer(options_.recvBufferPackets),
                                                    .datagrams = CRcvBuffer(options_.recvBufferPackets),
                                                    .ackNumber = peerRecord.isn,
                                                    .highestReceived = SeqPrevious(peerRecord.isn)});
    startCongestionControl(peerRecord.flowWindow, now);
    acks_.nextAckTime = now + kSynInterval;
    timers_ = {.lastEchoSent = now, .lastResendProgress = now};
    lastResponse_ = now;
    // Comes after sender_ and receiver_ are built, because the timer functions dereference them
    // unchecked.
    multiplexer_->receiveQueue().adopt(shared_from_this(), now);

    // Under the send lock, so that a first send cannot take the readiness back before it is given.
    const std::lock_guard guard(sendLock_);
    updateRate();
    connected_ = true;
    events_.updateEvents(id_, kEventOut, true);
}

void CUDT::startCongestionControl(int32_t peerFlowWindow, Micros now) {
    const std::optional<CInfoBlock> known = cache_.lookup(CInfoBlock::forPeer(peer_));
    // What an earlier connection learned about this peer replaces the default round trip and,
    // below, the initial bandwidth.
    if (known) sender_->rtt.time = known->rtt;

    sender_->controller = options_.congestionFactory->create();
    sender_->controller->in = {.socketId = id_,
                               .mss = mss_,
                               .maxWindow = static_cast<double>(peerFlowWindow),
                               .currentSequence = sender_->track.current(),
                               .bandwidth = known ? known->bandwidth : kInitialBandwidth,
                               .receiveRate = kInitialReceiveRate};
    sender_->controller->setRtt(sender_->rtt.time);
    sender_->controller->init(now);
}

void CUDT::repeatAnswer(const CPacket& packet) {
    const std::optional<CHandShake> request = ParseHandshake(packet.payload());
    // Two connected rendezvous sockets must not answer each other's answers.
    const bool asksForAnswer = options_.rendezvous ? !IsRendezvousRepeat(packet.payload())
                                                   : request && request->requestType > RequestType::kRendezvous;
    if (!asksForAnswer) return;
    // Sent without the record's last word, so a rendezvous peer still setting up cannot parse it
    // and completes with the record it heard before.
    const CHandShake answer{.isn = isn_,
                            .mss = mss_,
                            .flowWindow = options_.flowWindowPackets,
                            .requestType = options_.rendezvous ? RequestType::kRendezvousRepeat : RequestType::kConfirm,
                            .socketId = id_};
    sendControl(BuildRepeatedAnswer(answer, peerId_));
}

}  // namespace orx::udt
