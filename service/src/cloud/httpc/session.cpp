// The life of a session on the dispatcher: connecting, sending, collecting the response, keeping or closing.
#include "cloud/httpc/session.h"

#include <cstddef>
#include <utility>
#include <vector>

#include "transport/qtcp_event.h"
#include "vos/os_message.h"

namespace orx {
namespace {

constexpr int kFirstErrorStatus = 400;

bool Deliver(const UndeliveredResult& undelivered) {
    return MSG_Post(kMidHttpc, undelivered.requester, kDefaultMessageType, undelivered.result);
}

// Every accepted request gets its results, as a requester may wait for them with a flag of its own.
void Report(const HttpExchange& exchange, HttpOutcome outcome, uint32_t responseId = 0) {
    const UndeliveredResult result{exchange.requester, {exchange.requesterId, outcome, responseId}, VOS_Seconds()};
    // Behind those still waiting, so that a requester gets its results in their order.
    if (httpc->undelivered.empty() && Deliver(result)) return;
    if (httpc->undelivered.size() >= kUndeliveredCapacity) {
        VOS_Assert(kMidHttpc, "[%u]", exchange.requesterId);
        return;
    }
    httpc->undelivered.push_back(result);
}

void EndExchange(HTTPC_SESSION& session, HttpOutcome outcome) {
    Report(*session.exchange, outcome);
    if (session.exchange->farewell) httpc->farewellEnded.Set();
    session.exchange.reset();
}

void Disconnect(HTTPC_SESSION& session) {
    if (session.link) QTCP_Close(*session.link);
    if (session.tlsSession) QSOCK_Close(*session.tlsSession, session.index);
    session.link.reset();
    session.tlsSession.reset();
    session.requests = 0;
}

void HTTPC_CloseSession(HTTPC_SESSION& session) {
    Disconnect(session);
    httpc->sessions[session.index].reset();
}

void Fail(HTTPC_SESSION& session, HttpOutcome outcome) {
    EndExchange(session, outcome);
    HTTPC_CloseSession(session);
}

void HTTPC_FailOver(const HTTPC_SESSION& session) {
    if (const auto index = session.exchange->hostListIndex) httpc->hosts.FailOver(*index);
}

void Complete(HTTPC_SESSION& session) {
    HttpExchange& exchange = *session.exchange;
    const auto keepAlive = HTTPC_GetKeepAlive(exchange.response);
    if (HTTPC_GetStatus(exchange.response).code >= kFirstErrorStatus) HTTPC_FailOver(session);

    const uint32_t id = ++httpc->lastResponseId;
    if (httpc->responses.Put(id, {VOS_Seconds(), std::move(exchange.response)}) == nullptr) {
        VOS_Assert(kMidHttpc);
        return Fail(session, HttpOutcome::kFailed);
    }
    Report(exchange, HttpOutcome::kResponseStored, id);
    EndExchange(session, HttpOutcome::kDone);

    if (!session.tls || !keepAlive || (keepAlive->maxRequests != 0 && session.requests >= keepAlive->maxRequests)) {
        return HTTPC_CloseSession(session);
    }
    session.keepAliveTimeout = keepAlive->timeout;
}

void OnData(HTTPC_SESSION& session, ByteView data) {
    std::string& response = session.exchange->response;
    response += AsText(data);
    switch (response.size() > kMaxResponseBytes ? ResponseState::kMalformed : HTTPC_ParseResponse(response)) {
        case ResponseState::kIncomplete:
        case ResponseState::kUntilClose: return;
        case ResponseState::kHeaderless: VOS_Assert(kMidHttpc); return;
        case ResponseState::kMalformed: VOS_Assert(kMidHttpc); return Fail(session, HttpOutcome::kFailed);
        case ResponseState::kComplete: return Complete(session);
    }
}

void OnTimeoutOrClose(HTTPC_SESSION& session) {
    if (!session.exchange->unsent.empty()) HTTPC_FailOver(session);
    Fail(session, HttpOutcome::kTimeoutOrClosed);
}

void OnClosedByServer(HTTPC_SESSION& session) {
    if (HTTPC_ParseResponse(session.exchange->response) == ResponseState::kUntilClose) return Complete(session);
    OnTimeoutOrClose(session);
}

bool SendOverTls(HTTPC_SESSION& session) {
    if (!session.tlsSession || !QSOCK_Send(*session.tlsSession, AsBytes(session.exchange->unsent))) return false;
    session.exchange->unsent.clear();
    ++session.requests;
    return true;
}

// Whatever happens on a connection between two requests is its end, and no concern of either requester.
void DropKeptConnection(HTTPC_SESSION& session, QsockEvent event) {
    if (event == QsockEvent::kData) VOS_Assert(kMidHttpc);
    if (session.exchange) return Disconnect(session);
    HTTPC_CloseSession(session);
}

void OnTlsEvent(HTTPC_SESSION& session, QsockEvent event, ByteView data) {
    switch (event) {
        case QsockEvent::kTlsUp:
            if (!SendOverTls(session)) Fail(session, HttpOutcome::kSendFailed);
            return;
        case QsockEvent::kData: return OnData(session, data);
        case QsockEvent::kClosed: return OnClosedByServer(session);
        case QsockEvent::kTimeout: return OnTimeoutOrClose(session);
        case QsockEvent::kSendFailed: return Fail(session, HttpOutcome::kSendFailed);
        case QsockEvent::kTlsError:
            VOS_Log(kMidHttpc, "%08x:%u", session.server.ipv4, session.server.port);
            [[fallthrough]];
        case QsockEvent::kTransportFailed: HTTPC_FailOver(session); return Fail(session, HttpOutcome::kFailed);
    }
}

}  // namespace

HTTPC_SESSION* HTTPC_FindSession(uint32_t index) {
    return index < httpc->sessions.size() && httpc->sessions[index] ? &*httpc->sessions[index] : nullptr;
}

void HTTPC_Start(HTTPC_SESSION& session) {
    if (!session.exchange || std::exchange(session.exchange->started, true)) return;
    if (SendOverTls(session)) return;

    // A kept connection may have ended a moment ago, with the news still in the message ring.
    Disconnect(session);
    if (session.tls) {
        session.tlsSession = QSOCK_Open(session.index, session.server.ipv4, session.server.port);
    } else {
        session.link = QTCP_ClientSocket(kMidHttpc, session.index, session.server.ipv4, session.server.port);
    }
    if (session.tlsSession || session.link) return;
    VOS_Assert(kMidHttpc);
    Fail(session, HttpOutcome::kFailed);
}

void HTTPC_DeliverResults(Seconds lifetime) {
    std::vector<UndeliveredResult>& waiting = httpc->undelivered;
    size_t done = 0;
    for (; done < waiting.size(); ++done) {
        if (VOS_Seconds() - waiting[done].since >= lifetime) {
            VOS_Assert(kMidHttpc, "[%u]", waiting[done].result.requesterId);
        } else if (!Deliver(waiting[done])) {
            break;
        }
    }
    waiting.erase(waiting.begin(), waiting.begin() + static_cast<std::ptrdiff_t>(done));
}

void HTTPC_OnTick(HTTPC_SESSION& session) {
    const Seconds quietFor = ++session.quietFor;
    if (!session.exchange) {
        if (quietFor >= session.keepAliveTimeout) HTTPC_CloseSession(session);
        return;
    }
    const HttpExchange& exchange = *session.exchange;
    // Until the request has gone out, a server that does not take the connection is given the shorter time.
    if (!exchange.unsent.empty() && quietFor >= exchange.connectTimeout) {
        OnTimeoutOrClose(session);
    } else if (quietFor >= exchange.responseTimeout) {
        VOS_Assert(kMidHttpc, "Timeout:%d:%d %08x->%u", static_cast<int>(quietFor),
                   static_cast<int>(exchange.responseTimeout), session.server.ipv4, session.server.port);
        HTTPC_FailOver(session);
        Fail(session, HttpOutcome::kTimeoutOrClosed);
    }
}

bool HTTPC_OnQtcpEvent(const MSG& message) {
    const auto& link = message.Body<TransportLink>();
    HTTPC_SESSION* session = HTTPC_FindSession(link.appId);
    if (session == nullptr || session->link != link) return true;

    if (message.Type == kTransportDataType) {
        OnData(*session, message.DataBehind<TransportLink>());
        return true;
    }
    switch (static_cast<TransportStatus>(message.Type)) {
        case TransportStatus::kConnected: QTCP_NotifySend(link); return true;
        case TransportStatus::kClosed: OnClosedByServer(*session); return true;
        case TransportStatus::kFailed: Fail(*session, HttpOutcome::kFailed); return true;
        default: return VOS_Assert(kMidHttpc, "[%u]", message.Type);
    }
}

bool HTTPC_OnQsockEvent(const MSG& message) {
    const auto& event = message.Body<QSOCK_EVENT>();
    HTTPC_SESSION* session = HTTPC_FindSession(event.ownerKey);
    if (session == nullptr || session->tlsSession != event.session) return true;

    session->quietFor = 0;
    if (session->exchange && session->exchange->started) {
        OnTlsEvent(*session, event.event, message.DataBehind<QSOCK_EVENT>());
    } else {
        DropKeptConnection(*session, event.event);
    }
    return true;
}

std::optional<size_t> HTTPC_PullRequest(const TransportLink& link, MutableBytes buffer) {
    const LockGuard guard(httpc->lock);
    HTTPC_SESSION* session = HTTPC_FindSession(link.appId);
    if (session == nullptr || session->link != link) return 0;

    const std::string request = std::exchange(session->exchange->unsent, {});
    if (ByteWriter(buffer).Bytes(AsBytes(request)).Ok()) return request.size();
    VOS_Assert(kMidHttpc, "%d:%d", static_cast<int>(buffer.size()), static_cast<int>(request.size()));
    return 0;
}

}  // namespace orx
