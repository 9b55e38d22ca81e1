// The module: its sessions and their sockets, and the way of each datagram to the side that deals with it.
#include "transport/natt.h"

#include "capacity.h"
#include "platform/clock.h"
#include "transport/ctrans_ack.h"
#include "transport/natt/session.h"
#include "vos/os_message.h"

namespace orx {
namespace natt {
namespace {

constexpr Millis kDigIntervalMillis = 500;
constexpr Millis kDigLimitMillis = 10000;

void NATT_OnStateTimer(Session& session) {
    session.isDialling ? dialling::OnTimer(session) : passive::OnTimer(session);
}

struct State {
    SessionTable sessions{kMidNatt, kNattCapacity, "NATT CB", NATT_OnStateTimer};
    Rendezvous server;
};

NattHooks hooks;
PerRun<State> state;

platform::Endpoint PeerEndpoint(const Session& session) {
    platform::Endpoint peer{session.family, session.peer.port, session.peer.ipv4};
    if (session.family == platform::Family::kIpv6) peer.ipv6 = session.peer.ipv6;
    return peer;
}

bool NATT_HandlePassiveMessage(const platform::Endpoint& sender, ByteView datagram) {
    const std::optional<NATT_MSG> message = ParseNattMessage(datagram);
    if (!message || !Server().IsServer(sender)) return VOS_Assert(kMidNatt);
    if (message->fromDialler) return passive::OnServerRequest(*message, sender);
    // A repeated request is answered more than once; only the first answer finds the transaction.
    CTRANS_RecvAck(kMidNatt, datagram);
    return true;
}

bool NATT_HandlePeerMessage(Session& session, const platform::Endpoint& sender, ByteView datagram) {
    const std::optional<NATT_MSG> message = ParseNattMessage(datagram);
    if (!message) return VOS_Assert(kMidNatt);
    if (message->key.source != session.key.source) return true;
    if (message->key != session.key) return VOS_Assert(kMidNatt);
    session.isDialling ? dialling::OnPeerMessage(session, *message) : passive::OnPeerMessage(session, *message, sender);
    return true;
}

bool NATT_HandleCommEvent(const QCOMM_EVENT& event, ByteView datagram) {
    const bool isData = event.event == QcommEvent::kData;
    if (Server().TakeEvent(event)) return !isData || NATT_HandlePassiveMessage(event.peer, datagram);

    // Events that were on their way when the session ended or gave its socket away.
    Session* session = Sessions().FindTagged(event.ownerKey);
    if (session == nullptr || session->socket != event.slot) return true;
    if (isData) return NATT_HandlePeerMessage(*session, event.peer, datagram);
    if (event.event == QcommEvent::kReady) {
        session->isDialling ? dialling::OnSocketReady(*session) : passive::OnSocketReady(*session);
    }
    return true;
}

void NATT_OnSecondTimer() {
    if (!Server().IsStarted()) return;
    Server().KeepUp();
    dialling::Expire();
    passive::Expire();
}

}  // namespace

SessionTable& Sessions() { return state->sessions; }
Rendezvous& Server() { return state->server; }

void NATT_FreeCb(Session& session) {
    if (session.socket) QCOMM_CloseSocket(kMidNatt, session.Tag(), *session.socket);
    Sessions().Retire(session.index);
}

void FreeTagged(NattTag tag) {
    if (Session* session = Sessions().FindTagged(tag)) NATT_FreeCb(*session);
}

NATT_MSG MakeMessage(const Session& session, NattType type) {
    return {.type = type,
            .sequence = type == NattType::kCheck ? session.checkSequence : uint8_t{0},
            .fromDialler = session.isDialling,
            .aboutRequestDig = type == NattType::kRequestDig,
            .hasIpv6Fields = true,
            .key = session.key};
}

bool NATT_SendToServer(const Session& session, ByteView datagram) {
    return (session.socket && Server().SendFrom(*session.socket, session.family, datagram)) || VOS_Assert(kMidNatt);
}

bool NATT_SendToPeer(const Session& session, NattType type) {
    const std::vector<uint8_t> datagram = EncodeNattMessage(MakeMessage(session, type));
    return (session.socket && QCOMM_SendToEndpoint(*session.socket, PeerEndpoint(session), datagram)) ||
           VOS_Assert(kMidNatt);
}

void StartDigging(Session& session, Stage stage) {
    if (hooks.addHostRoute != nullptr) hooks.addHostRoute(session.peer.ipv4);
    session.Enter(stage);
    Sessions().StartTimer(session, kDigIntervalMillis);
    NATT_SendToPeer(session, NattType::kDig);
}

bool KeepDigging(const Session& session) {
    if (session.TimeInStage() >= kDigLimitMillis) return false;
    NATT_SendToPeer(session, NattType::kDig);
    return true;
}

std::optional<HandedOver> HandOver(Session& session) {
    NATT_RESULT result{.connectionKey = session.ownerKey, .peer = PeerEndpoint(session), .tag = session.Tag()};
    if (const std::optional<QcommSlot> slot = std::exchange(session.socket, std::nullopt)) {
        result.socket = QCOMM_TakeSocket(kMidNatt, session.Tag(), *slot);
    }
    // A port of 0 is no connection's.
    const HandedOver handedOver{result.socket.Handle(),
                                result.socket.LocalEndpoint().value_or(platform::Endpoint::Any(session.family))};
    if (result.socket.IsOpen() && MSG_Post(kMidNatt, kMidQvtp, kDefaultMessageType, std::move(result))) {
        return handedOver;
    }
    VOS_Assert(kMidNatt);
    return std::nullopt;
}

}  // namespace natt

void NATT_SetHooks(const NattHooks& hooks) { natt::hooks = hooks; }

bool NATT_Init(int phase) {
    if (phase == kPhaseCreate) {
        natt::state.Create();
        natt::dialling::Create();
        natt::passive::Create();
        if (!CTRANS_Reserve(kNattCapacity) || !CTRANS_ACK_Reserve(kNattCapacity)) return VOS_Assert(kMidNatt);
    }
    if (phase == kPhaseLateModules) {
        // The number names the session at the peer, which may still remember those of this node's last run.
        natt::Sessions().SetCursor(platform::WallSeconds());
        if (!TIMER_AddSecondTimer(kMidNatt, natt::NATT_OnSecondTimer)) return VOS_Assert(kMidNatt);
    }
    return natt::Sessions().Init(phase);
}

bool NATT_OnMessage(MsgPtr& message) {
    switch (message->FromMid) {
        case kMidQcomm:
            return natt::NATT_HandleCommEvent(message->Body<QCOMM_EVENT>(), message->DataBehind<QCOMM_EVENT>());
        case kMidQudt: natt::FreeTagged(message->Body<NattTag>()); return true;
        case kMidTimer: return true;
        default: return VOS_Assert(kMidNatt, "%u", message->FromMid);
    }
}

bool NATT_Start() {
    VOS_Log(kMidNatt, "\r\n===Start NATT");
    const auto findServer = natt::hooks.rendezvousServer;
    const std::optional<platform::Endpoint> server = findServer != nullptr ? findServer() : std::nullopt;
    if (!server) return VOS_Assert(kMidNatt);
    natt::Server().Start(*server);
    return true;
}

bool NATT_IsDigging(MID owner, uint32_t ownerKey) {
    bool found = false;
    natt::Sessions().ForEach(
        [&](const natt::Session& session) { found |= session.owner == owner && session.ownerKey == ownerKey; });
    return found;
}

bool NATT_PostConnected(NattTag tag) { return MSG_Post(kMidQudt, kMidNatt, kDefaultMessageType, tag); }

}  // namespace orx
