// The side that is dialled. It never tries again: a session that stalls simply ends.
#include <algorithm>

#include "capacity.h"
#include "common/keyed_set.h"
#include "common/node.h"
#include "transport/ctrans_ack.h"
#include "transport/ipv6helper.h"
#include "transport/natt/session.h"

namespace orx::natt::passive {
namespace {

using platform::Endpoint;
using platform::Family;

constexpr Millis kSucceedWaitMillis = 17000;
constexpr Seconds kSuccessKeptSeconds = 10;
constexpr uint32_t kMaxExtraLength = 200;
constexpr unsigned kStartPunchingMark = 281;

// The one session of a dialling node that the server's messages are for. Earlier ones are left to their timers.
struct CurrentSession {
    NattTag tag = 0;
    Seconds startedAt = 0;
};

// A path that has been handed over, for the server's repeats.
struct Success {
    NattTag tag = 0;
    Seconds at = 0;
    Endpoint local;  // of the session's socket
    std::vector<uint8_t> answer;
};

struct State {
    KeyedSet<QvrpAddr, CurrentSession> currentByDialler;
    KeyedSet<NattKey, Success> successes;
};

PerRun<State> state;

Session* CurrentOf(QvrpAddr dialler) {
    const CurrentSession* current = state->currentByDialler.Find(dialler);
    return current != nullptr ? Sessions().FindTagged(current->tag) : nullptr;
}

Session* FindCurrent(const NattKey& key) {
    Session* session = CurrentOf(key.source);
    return session != nullptr && session->key == key ? session : nullptr;
}

NATT_MSG AnswerTo(NATT_MSG request) {
    request.fromDialler = false;
    request.aboutRequestDig = request.type == NattType::kRequestDig;
    return request;
}

bool AnswerRequestDig(const Session& session, const NATT_MSG& request) {
    const std::optional<ByteView> saved = CTRANS_ACK_Find(session.Tag(), session.peer.ipv4, EncodeNattMessage(request));
    if (saved) return NATT_SendToServer(session, *saved);
    const std::vector<uint8_t> answer = EncodeNattMessage(AnswerTo(request));
    CTRANS_ACK_Save(session.Tag(), session.peer.ipv4, answer);
    return NATT_SendToServer(session, answer);
}

bool OpenSessionSocket(Session& session) {
    if (session.peer.ipv4 == platform::kIpv4Broadcast) {
        if (!IPV6_IsIpv6OnlyNetwork()) return false;
        session.family = Family::kIpv6;
    }
    session.socket = OpenSocket(session.Tag(), session.family);
    return session.socket.has_value();
}

bool StartSession(const NATT_MSG& request) {
    Session* session = Sessions().Create();
    if (session == nullptr) return VOS_Assert(kMidNatt);
    session->key = request.key;
    session->peer = request.dialler;
    session->request = request;
    // The news that the socket is ready can be lost to a full ring, and the session must end even then.
    Sessions().StartTimer(*session, kSucceedWaitMillis);
    if (!OpenSessionSocket(*session) ||
        state->currentByDialler.Put(request.key.source, {session->Tag(), VOS_Seconds()}) == nullptr) {
        NATT_FreeCb(*session);
        return VOS_Assert(kMidNatt);
    }
    // A dialling node that has restarted may use the number of a session that has just succeeded.
    if (const Success* earlier = state->successes.Find(request.key)) {
        FreeTagged(earlier->tag);
        state->successes.Erase(request.key);
    }
    return AnswerRequestDig(*session, request);
}

bool OnRequestDig(const NATT_MSG& request, const Endpoint& server) {
    Session* known = FindCurrent(request.key);
    if (known != nullptr && known->socket) return AnswerRequestDig(*known, request);
    const uint32_t knownNumber = known != nullptr ? known->index : kNattCapacity;
    if (known != nullptr) NATT_FreeCb(*known);

    VOS_Log(kMidNatt, "\r\n<--- NATT[passive] recv RequestDig[QVRP%08x-->%08x] [%08x:%u] [%08x:%u], %u, %u",
            request.key.source, request.key.destination, request.dialler.ipv4, request.dialler.port, server.ipv4,
            server.port, knownNumber, request.key.session);
    return StartSession(request);
}

bool Succeed(Session& session, const NATT_MSG& request) {
    NATT_MSG answer = AnswerTo(request);
    answer.extraLength = static_cast<uint8_t>(std::min(session.checkCount, kMaxExtraLength));
    Success success{session.Tag(), VOS_Seconds(), {}, EncodeNattMessage(answer)};
    NATT_SendToServer(session, success.answer);
    if (const std::optional<HandedOver> handedOver = HandOver(session)) {
        success.local = handedOver->local;
        if (state->successes.Put(session.key, std::move(success)) != nullptr) return true;
    }
    NATT_FreeCb(session);
    return VOS_Assert(kMidNatt);
}

// A Succeed that is not for the session in hand leaves neither to be trusted. The session was found by the dialling
// node, so only the destination or the number can differ.
bool EndForMismatch(Session& session, const NattKey& key) {
    if (key.destination != session.key.destination) {
        VOS_Assert(kMidNatt, "%08x:%08x", key.destination, session.key.destination);
    } else {
        VOS_Assert(kMidNatt);
    }
    NATT_FreeCb(session);
    return false;
}

bool OnSucceed(const NATT_MSG& request, const Endpoint& server) {
    // The session's own socket belongs to its connection by now. The answer must come from the session's port as the
    // first one did, since a server may take the session's address from the sender; once the connection has gone, the
    // server is answered no more.
    if (const Success* success = state->successes.Find(request.key)) {
        return Server().SendFromConnection(success->local, success->answer) || VOS_Assert(kMidNatt);
    }
    Session* session = CurrentOf(request.key.source);
    if (session == nullptr) return VOS_Assert(kMidNatt);
    const NattKey& key = request.key;
    if (!session->socket) {
        return VOS_Assert(kMidNatt, "%u:%08x->%08x:%u", session->index, key.source, key.destination, key.session);
    }
    if (session->key != key) return EndForMismatch(*session, key);
    // No Check has come yet; the server will repeat itself.
    if (session->stage == Stage::kPassiveDigging) return NATT_SendToPeer(*session, NattType::kDig);
    if (session->stage != Stage::kPassiveChecking) return VOS_Assert(kMidNatt, "%d", static_cast<int>(session->stage));

    VOS_Log(kMidNatt, "\r\n<--- NATT[passive] recv Succeed[QVRP%08x-->%08x] [%08x:%u] [%08x:%u], %u", key.source,
            key.destination, request.dialler.ipv4, request.dialler.port, server.ipv4, server.port, key.session);
    return Succeed(*session, request);
}

// The peer's router may show this node another port than it showed the server.
void OnDig(Session& session, NattType type, const Endpoint& sender) {
    const bool isExpected =
        session.stage == Stage::kPassiveDigging || (session.stage == Stage::kPassiveChecking && type == NattType::kDig);
    if (!isExpected) {
        VOS_Assert(kMidNatt, "\r\nNATT[state = %u]", static_cast<unsigned>(session.stage));
        return;
    }
    session.peer.port = sender.port;
    if (sender.family == Family::kIpv4) {
        session.peer.ipv4 = sender.ipv4;
    } else {
        session.peer.ipv6 = sender.ipv6;
    }
    NATT_SendToPeer(session, NattType::kDigReply);
}

void OnCheck(Session& session, uint8_t sequence) {
    if (session.stage == Stage::kPassiveDigging) {
        VOS_Log(kMidNatt, "\r\n*** NATT[%u:%08x][passive] start CHECK\r\n", session.index, session.key.source);
        session.Enter(Stage::kPassiveChecking);
        session.checkCount = 0;
    }
    ++session.checkCount;
    session.checkSequence = sequence;
    NATT_SendToPeer(session, NattType::kCheck);
}

}  // namespace

void Create() { state.Create(); }

bool OnServerRequest(const NATT_MSG& request, const Endpoint& server) {
    if (request.key.destination != LOCAL_QVRP_ADDR_NA) return VOS_Assert(kMidNatt);
    switch (request.type) {
        case NattType::kRequestDig: return OnRequestDig(request, server);
        case NattType::kSucceed: return OnSucceed(request, server);
        default: return VOS_Assert(kMidNatt);
    }
}

void OnSocketReady(Session& session) {
    if (!AnswerRequestDig(session, session.request)) return;
    VOS_Log(kMidNatt, "\r\n*** NATT[%u:%08x][passive] start punching at line %u, time:%lu\r\n", session.index,
            session.key.source, kStartPunchingMark, static_cast<unsigned long>(VOS_Millis()));
    StartDigging(session, Stage::kPassiveDigging);
}

void OnPeerMessage(Session& session, const NATT_MSG& message, const Endpoint& sender) {
    switch (message.type) {
        case NattType::kDig:
        case NattType::kDigReply: OnDig(session, message.type, sender); break;
        case NattType::kCheck: OnCheck(session, message.sequence); break;
        default: VOS_Assert(kMidNatt);
    }
}

void OnTimer(Session& session) {
    if (session.stage == Stage::kPassiveDigging && KeepDigging(session)) return;
    if (session.stage == Stage::kPassiveChecking && session.TimeInStage() < kSucceedWaitMillis) return;
    if (session.stage == Stage::kNew) VOS_Assert(kMidNatt);
    NATT_FreeCb(session);
}

void Expire() {
    const Seconds now = VOS_Seconds();
    state->successes.EraseIf([now](const NattKey&, const Success& success) {
        const bool isOver = now - success.at > kSuccessKeptSeconds;
        if (isOver) FreeTagged(success.tag);
        return isOver;
    });
    state->currentByDialler.EraseIf(
        [now](QvrpAddr, const CurrentSession& current) { return now - current.startedAt > kSessionEntrySeconds; });
}

}  // namespace orx::natt::passive
