// QPROXY as a module of the runtime, and as the owner of EEAP's channels.
#include "common/node.h"
#include "transport/qtcp_event.h"
#include "tunnel/host_config.h"
#include "tunnel/lwip.h"
#include "tunnel/qproxy/session.h"

namespace orx::qproxy {

PerRun<State> state;

namespace {

// A session outlives its hold on a channel, so EEAP names only sessions that exist; FindNamed reports it when not.

void QPROXY_OnChannelWritable(SessionIndex index) {
    Session* session = state->sessions.FindNamed(index);
    if (session == nullptr) return;
    if (session->IsDeviceSide()) return AdvanceDeviceSession(*session);
    QTCP_ResumeRecv(*session->Home().link);
}

void QPROXY_OnChannelData(SessionIndex index) {
    Session* session = state->sessions.FindNamed(index);
    if (session == nullptr) return;
    if (session->IsDeviceSide()) return QPROXY_SendToPcb(*session);
    QTCP_NotifySend(*session->Home().link);
}

void QPROXY_OnChannelReleased(SessionIndex index, StreamEnd end) {
    Session* found = state->sessions.FindNamed(index);
    if (found == nullptr) return;
    Session& session = *found;
    session.channel.reset();
    if (!session.IsDeviceSide()) return EndHomeSession(session, end);
    session.Device().channelEnd = end;
    AdvanceDeviceSession(session);
}

}  // namespace

void OnSessionTimer(Session& session) {
    session.IsDeviceSide() ? AdvanceDeviceSession(session) : OnHomeSessionTimer(session);
}

}  // namespace orx::qproxy

namespace orx {

using qproxy::state;

bool QPROXY_Start() {
    VOS_Log(kMidQproxy, "===Start QPROXY\r\n");
    if (LOCAL_QVRP_ADDR_UA == 0) {
        LWIP_SetDnsFromSystem(false);
        return true;
    }
    if (!state->listening) state->listening = LWIP_Start() && qproxy::QPROXY_ListenTcp();
    return state->listening || VOS_Assert(kMidQproxy);
}

bool QPROXY_Init(int phase) {
    if (phase == kPhaseCreate) state.Create();
    if (phase == kPhaseLateModules) {
        EEAP_SetOwner({.onRemoteConnect = qproxy::QPROXY_OnRemoteConnect,
                       .onWritable = qproxy::QPROXY_OnChannelWritable,
                       .onData = qproxy::QPROXY_OnChannelData,
                       .onReleased = qproxy::QPROXY_OnChannelReleased});
        qproxy::RegisterWithQtcp();
    }
    return state->sessions.Init(phase);
}

bool QPROXY_OnMessage(MsgPtr& message) {
    if (message->FromMid == kMidTimer) return true;
    if (message->FromMid != kMidQproxy) return VOS_Assert(kMidQproxy, "[%u]", message->FromMid);
    const SessionIndex index = message->Body<SessionIndex>();
    message->Type == qproxy::kAckDueMessageType ? qproxy::SendHeldAck(index) : qproxy::FreeIfEnded(index);
    return true;
}

}  // namespace orx
