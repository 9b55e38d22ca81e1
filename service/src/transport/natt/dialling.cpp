// The side that wants the path. Whatever goes wrong, it starts again with a new session and a new socket.
#include "capacity.h"
#include "common/keyed_set.h"
#include "common/node.h"
#include "transport/ipv6helper.h"
#include "transport/natt/session.h"

namespace orx {
namespace natt::dialling {
namespace {

using platform::Family;

constexpr CtransSchedule kRequestSchedule{.interval = 500, .maxSends = 10};
// Longer than any transaction: for a session whose request was never sent, or ended by an answer that did not fit.
constexpr Millis kStuckAfterMillis = 20000;
constexpr Seconds kFamilyChoiceSeconds = 60;
constexpr unsigned kStartPunchingMark = 1394;

// Spares the server a node that cannot be reached: without a success, one minute in five is open for RequestDigs.
class RequestWindow {
public:
    bool Admits(Seconds now) {
        if (!openedAt_ || now - *openedAt_ > kPeriodSeconds) openedAt_ = now;
        return now - *openedAt_ < kOpenSeconds;
    }
    void Close() { openedAt_.reset(); }

private:
    static constexpr Seconds kOpenSeconds = 60;
    static constexpr Seconds kPeriodSeconds = 300;

    std::optional<Seconds> openedAt_;
};

struct Dial {
    NattTag tag = 0;
    Seconds startedAt = 0;
};

struct FamilyChoice {
    Family family = Family::kIpv4;
    Seconds chosenAt = 0;
};

struct State {
    KeyedSet<QvrpAddr, Dial> dials;
    KeyedSet<QvrpAddr, FamilyChoice> familyChoices;
    RequestWindow window;
};

PerRun<State> state;

// Where IPv6 is possible the dials to one peer take turns, unless the server is out of reach in one family.
Family ChooseFamily(QvrpAddr peer) {
    if (!IPV6_IsIpv6OnlyNetwork()) return Family::kIpv4;
    const FamilyChoice* last = state->familyChoices.Find(peer);
    const bool isIpv6sTurn = last != nullptr && last->family == Family::kIpv4;
    const bool useIpv6 = !Server().IsRegistered(Family::kIpv4) || (isIpv6sTurn && Server().IsRegistered(Family::kIpv6));
    const Family family = useIpv6 ? Family::kIpv6 : Family::kIpv4;
    state->familyChoices.Put(peer, {family, VOS_Seconds()});
    return family;
}

void Redial(Session& session) {
    const MID owner = session.owner;
    const uint32_t ownerKey = session.ownerKey;
    const QvrpAddr peer = session.key.destination;
    NATT_FreeCb(session);
    NATT_StartDig(owner, ownerKey, peer);
}

void OnRequestDigAnswered(Session& session, const NATT_MSG& answer) {
    session.peer = answer.dialled;
    VOS_Log(kMidNatt, "\r\n*** NATT[%u:%08x][active] start punching at %u", session.index, session.key.destination,
            kStartPunchingMark);
    StartDigging(session, Stage::kActiveDigging);
}

void OnSucceedAnswered(Session& session) {
    state->window.Close();
    if (const std::optional<HandedOver> handedOver = HandOver(session)) {
        VOS_Log(kMidNatt, "\r\n--- NATT succeed [udpsock=%u] [0x%8x:%u]", static_cast<unsigned>(handedOver->handle),
                session.peer.ipv4, session.peer.port);
    }
    NATT_FreeCb(session);
}

// A transaction outlives a session that a new dial has replaced; its callbacks then have nothing to do.

bool NATT_SendCallback(uint32_t tag, ByteView request) {
    const Session* session = Sessions().FindTagged(tag);
    return session == nullptr || NATT_SendToServer(*session, request);
}

bool NATT_AckCallback(uint32_t tag, ByteView /*request*/, ByteView answerBytes) {
    Session* session = Sessions().FindTagged(tag);
    if (session == nullptr) return true;
    const std::optional<NATT_MSG> answer = ParseNattMessage(answerBytes);
    if (!answer || answer->key != session->key) return VOS_Assert(kMidNatt);

    if (answer->type == NattType::kRequestDig && session->stage == Stage::kNew) {
        OnRequestDigAnswered(*session, *answer);
    } else if (answer->type == NattType::kSucceed && session->stage == Stage::kActiveConfirming) {
        OnSucceedAnswered(*session);
    } else {
        return VOS_Assert(kMidNatt);
    }
    return true;
}

bool NATT_TimeoutCallback(uint32_t tag, ByteView request) {
    Session* session = Sessions().FindTagged(tag);
    const std::optional<NATT_MSG> sent = ParseNattMessage(request);
    if (session == nullptr || !sent) return true;
    VOS_Log(kMidNatt, "\r\nNATT_TimeoutCallback[msg type %u], dwCBNo:%u", static_cast<unsigned>(sent->type),
            session->index);
    // Only an answer moves a session on from its RequestDig, and the session's timer watches it from there.
    if (sent->type == NattType::kRequestDig && session->stage != Stage::kNew) return VOS_Assert(kMidNatt);
    if (sent->type == NattType::kSucceed && session->stage != Stage::kActiveConfirming) VOS_Assert(kMidNatt);
    Redial(*session);
    return true;
}

bool NATT_SendRequest(const Session& session, NattType type) {
    return CTRANS_Request(kMidNatt, session.Tag(), EncodeNattMessage(MakeMessage(session, type)), kRequestSchedule,
                          {NATT_SendCallback, NATT_AckCallback, NATT_TimeoutCallback}) ||
           VOS_Assert(kMidNatt);
}

void OnPeerHeard(const Session& session) {
    if (session.stage == Stage::kNew) return;
    if (session.stage == Stage::kActiveDigging) {
        VOS_Log(kMidNatt, "\r\n*** NATT[%u:%08x][active] NATT punched\r\n", session.index, session.key.destination);
    }
    NATT_SendToPeer(session, NattType::kCheck);
}

void OnCheckAnswered(Session& session) {
    if (session.stage != Stage::kActiveDigging || !NATT_SendRequest(session, NattType::kSucceed)) return;
    session.Enter(Stage::kActiveConfirming);
    Sessions().StartTimer(session, kStuckAfterMillis);
}

Session* OpenSession(MID owner, uint32_t ownerKey, QvrpAddr peer) {
    Session* session = Sessions().Create();
    if (session == nullptr) return nullptr;
    session->isDialling = true;
    session->owner = owner;
    session->ownerKey = ownerKey;
    session->key = {.source = LOCAL_QVRP_ADDR_NA, .destination = peer, .session = session->index};
    Sessions().StartTimer(*session, kStuckAfterMillis);
    session->family = ChooseFamily(peer);
    session->socket = OpenSocket(session->Tag(), session->family);
    // The session stays even so: its timer brings the next attempt.
    if (!session->socket) VOS_Assert(kMidNatt);
    return session;
}

}  // namespace

void Create() { state.Create(); }

void OnSocketReady(Session& session) {
    Server().NATT_RegisterWithServer();
    if (state->window.Admits(VOS_Seconds())) NATT_SendRequest(session, NattType::kRequestDig);
}

void OnPeerMessage(Session& session, const NATT_MSG& message) {
    switch (message.type) {
        case NattType::kDig:
        case NattType::kDigReply: OnPeerHeard(session); break;
        case NattType::kCheck: OnCheckAnswered(session); break;
        default: VOS_Assert(kMidNatt);
    }
}

void OnTimer(Session& session) {
    if (session.stage == Stage::kActiveDigging && KeepDigging(session)) return;
    if (session.stage == Stage::kActiveConfirming) {
        VOS_Assert(kMidNatt, "[%u:%u]", session.index, static_cast<unsigned>(session.stage));
    }
    Redial(session);
}

void Expire() {
    const Seconds now = VOS_Seconds();
    state->dials.EraseIf([now](QvrpAddr, const Dial& dial) { return now - dial.startedAt > kSessionEntrySeconds; });
    state->familyChoices.EraseIf(
        [now](QvrpAddr, const FamilyChoice& choice) { return now - choice.chosenAt >= kFamilyChoiceSeconds; });
}

}  // namespace natt::dialling

bool NATT_StartDig(MID owner, uint32_t ownerKey, QvrpAddr peer) {
    auto& dials = natt::dialling::state->dials;
    if (const natt::dialling::Dial* earlier = dials.Find(peer)) natt::FreeTagged(earlier->tag);
    VOS_Log(kMidNatt, "\r\n===Start NATT DIG");
    natt::Server().NATT_RegisterWithServer();

    natt::Session* session = natt::dialling::OpenSession(owner, ownerKey, peer);
    if (session == nullptr) return VOS_Assert(kMidNatt);
    VOS_Log(kMidNatt, "\r\nNATT creat udp socket[NattNo:%u QcommCBNo:%u]", session->index,
            session->socket ? session->socket->index : kQcommCapacity);
    if (dials.Put(peer, {session->Tag(), VOS_Seconds()}) != nullptr) return true;
    natt::NATT_FreeCb(*session);
    return VOS_Assert(kMidNatt);
}

}  // namespace orx
