#include "overlay/qvtp/state.h"
#include "transport/natt.h"

namespace orx {

using namespace qvtp;

PerRun<State> qvtp::state;

namespace {

bool QVTP_CheckConnectionSocket(const TransportLink& link) {
    const LockGuard guard(OverlayLock());
    return FindConnection(link) != nullptr || VOS_Assert(kMidQvtp);
}

bool CreateTables() {
    state->startedAt = VOS_Millis();
    state->adjacentsByAddress = HASH_Create(kMidQvtp, kAdjacentCapacity, kAdjacentCapacity);
    TRANSPORT_SetOwner(kMidQvtp, {.pull = QVTP_PullFrame,
                                  .onData = QVTP_OnStreamData,
                                  .onDatagram = QVTP_OnDatagram,
                                  .onStatus = QVTP_OnTransportStatus,
                                  .isBound = QVTP_CheckConnectionSocket});
    return state->adjacentsByAddress != HashHandle::kNone && TIMER_AddSecondTimer(kMidQvtp, QVTP_OnSecondTimer);
}

bool QVTP_OnTransportEvent(LinkType type, MSG& message) {
    switch (message.Type) {
        case kTransportAcceptType: return OnAccepted(type, std::move(message.Body<TransportAccept>()));
        case kTransportDataType:
            return QVTP_OnStreamData(message.Body<TransportLink>(), message.DataBehind<TransportLink>()).has_value();
        default: return VOS_Assert(kMidQvtp, "[%u]", message.Type);
    }
}

}  // namespace

bool QVTP_Init(int phase) {
    if (phase == kPhaseCreate) state.Create();
    if (phase == kPhaseEstimate) HASH_Plan(kAdjacentCapacity, kAdjacentCapacity);
    if (!state->adjacents.Init(phase)) return VOS_Assert(kMidQvtp);
    return phase != kPhaseLateModules || CreateTables() || VOS_Assert(kMidQvtp);
}

bool QVTP_OnMessage(MsgPtr& message) {
    switch (message->FromMid) {
        case kMidTimer: return true;
        case kMidQvtp: return QVTP_OnConnectionEvent(message->Body<ConnectionEvent>());
        case kMidNatt: return QVTP_OnNattResult(message->Body<NATT_RESULT>());
        case kMidQtcp: return QVTP_OnTransportEvent(LinkType::kTcp, *message);
        case kMidQudt: return QVTP_OnTransportEvent(LinkType::kUdt, *message);
        // QUDP too: no transport here sends as QUDP, and its data would name a connection by id alone, which cannot
        // be told from data meant for a later connection with the same id.
        default: return VOS_Assert(kMidQvtp);
    }
}

}  // namespace orx
