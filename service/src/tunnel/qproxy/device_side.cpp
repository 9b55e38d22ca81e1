// The life of a device's session: from the stack's accept until the stack has nothing more to do with the connection.
//
// The stack's callbacks only take data and note what has happened. Closing, resetting and freeing follow in
// AdvanceDeviceSession, when the stack has returned and no longer uses the pcb.
#include <lwip/priv/tcp_priv.h>
#include <lwip/tcp.h>

#include "tunnel/qproxy/connect_request.h"
#include "tunnel/qproxy/session.h"

namespace orx::qproxy {
namespace {

constexpr Millis kResetLingerMillis = 1000;
constexpr Millis kHostFinLimitMillis = 20000;
// A host that has been told of the end may still send this much before it is reset. Some systems throw away what
// their application has not yet read when a reset arrives, so a few late bytes must not cause one.
constexpr uint64_t kToleratedLateBytes = 65536;

void Enter(Session& session, HostPhase phase) {
    session.Device().phase = phase;
    session.stamp = VOS_Millis();
}

// A half-close ends both directions.
void OnHostEnd(Session& session, StreamEnd end) {
    DeviceSide& device = session.Device();
    if (device.hostEnd) return;
    device.hostEnd = end;
    if (session.channel) EEAP_FlushReceive(*session.channel, session.index);
}

err_t QPROXY_OnRecv(void* argument, tcp_pcb* /*pcb*/, pbuf* chain, err_t /*always ERR_OK*/) {
    Session& session = *static_cast<Session*>(argument);
    const bool survived = VOS_SurviveOutOfMemory(kMidQproxy, [&] {
        if (chain == nullptr) OnHostEnd(session, StreamEnd::kComplete);
        for (const pbuf* part = chain; part != nullptr; part = part->next) {
            TakeFromHost(session, {static_cast<const uint8_t*>(part->payload), part->len});
        }
    });
    if (!survived) session.Device().hostEnd = StreamEnd::kCut;
    if (chain == nullptr) return ERR_OK;

    TimeAck(session, chain->tot_len);
    pbuf_free(chain);
    return ERR_OK;
}

// The stack has freed the pcb. What the host sent before its own reset is still delivered.
void QPROXY_OnError(void* argument, err_t error) {
    Session& session = *static_cast<Session*>(argument);
    session.Device().pcb = nullptr;
    Enter(session, HostPhase::kGone);
    VOS_SurviveOutOfMemory(kMidQproxy, [&] {
        OnHostEnd(session, error == ERR_ABRT ? StreamEnd::kCut : StreamEnd::kComplete);
        AdvanceDeviceSession(session);
    });
}

bool OpenChannel(Session& session) {
    const auto result = EEAP_Connect(session.index, EncodeConnectRequest(session.key), session.key.destinationAddress);
    if (const auto* error = std::get_if<ConnectError>(&result)) {
        if (*error != ConnectError::kNoHomeNode) VOS_Assert(kMidQproxy, "[%d]", static_cast<int>(*error));
        return false;
    }
    session.channel = std::get<ChannelIndex>(result);
    return true;
}

// On a refusal the stack resets the connection.
err_t QPROXY_OnAccept(void* /*argument*/, tcp_pcb* pcb, err_t error) {
    if (pcb == nullptr || error != ERR_OK) {
        VOS_Assert(kMidQproxy);
        return ERR_VAL;
    }
    Session* session = FindDeviceSession(pcb->remote_port - SessionIndex{kFirstSessionPort});
    if (session == nullptr) return ERR_MEM;
    if (const ConnectionKey& key = session->key; session->Device().phase != HostPhase::kHandshake) {
        VOS_Log(kMidQproxy, "Accept_%d[%08x:%u -> %08x:%u].[%u]\r\n", session->Device().pcb == nullptr ? 1 : 2,
                key.sourceAddress, key.sourcePort, key.destinationAddress, key.destinationPort, VOS_Ticks());
        return ERR_MEM;
    }
    VOS_SurviveOutOfMemory(kMidQproxy, [&] { OpenChannel(*session); });
    Enter(*session, session->channel ? HostPhase::kConnected : HostPhase::kReset);
    if (!session->channel) return ERR_MEM;

    // The pcb keeps the listener's priority: with a lower one, a full stack would end it to make room for the next.
    session->Device().pcb = pcb;
    tcp_nagle_disable(pcb);
    tcp_arg(pcb, session);
    tcp_recv(pcb, QPROXY_OnRecv);
    tcp_err(pcb, QPROXY_OnError);
    return ERR_OK;
}

// Frees the pcb, with a reset if `next` is kReset.
void DropPcb(Session& session, HostPhase next) {
    tcp_pcb* pcb = std::exchange(session.Device().pcb, nullptr);
    const bool reset = next == HostPhase::kReset;
    // The host honours a reset only at the very number that it expects. Behind a closed window that is the last one
    // it acknowledged, not the next one to send.
    if (reset && pcb->lastack != pcb->snd_nxt) {
        tcp_rst(pcb, pcb->lastack, pcb->rcv_nxt, &pcb->local_ip, &pcb->remote_ip, pcb->local_port, pcb->remote_port);
    }
    tcp_err(pcb, nullptr);
    tcp_abandon(pcb, reset ? 1 : 0);
    Enter(session, next);
}

void AwaitHostFin(Session& session) {
    const uint64_t lateBytes = session.Device().undeliverableBytes;
    if (lateBytes > kToleratedLateBytes || session.Age() >= kHostFinLimitMillis) {
        DropPcb(session, lateBytes > 0 ? HostPhase::kReset : HostPhase::kGone);
    }
}

// For a session that is without its channel.
void ClosePcbSide(Session& session) {
    DeviceSide& device = session.Device();
    if (device.channelEnd == StreamEnd::kCut) return DropPcb(session, HostPhase::kReset);
    // The session's port is soon used again, and must not lead to a pcb that still waits.
    if (device.pcb->state == TIME_WAIT) return DropPcb(session, HostPhase::kGone);

    if (device.phase == HostPhase::kConnected) {
        // Only the sending half: a full close would answer data from the host with a reset, and lose what is unsent.
        tcp_shutdown(device.pcb, 0, 1);
        Enter(session, HostPhase::kFinSent);
    } else if (device.phase == HostPhase::kFinSent && device.pcb->state == FIN_WAIT_2) {
        device.undeliverableBytes = 0;
        Enter(session, HostPhase::kFinAcknowledged);
    } else if (device.phase == HostPhase::kFinAcknowledged) {
        AwaitHostFin(session);
    }
}

bool IsOver(Session& session) {
    switch (session.Device().phase) {
        case HostPhase::kHandshake: return session.Age() >= kSetUpLimitMillis;
        case HostPhase::kReset: return session.Age() >= kResetLingerMillis;
        case HostPhase::kGone: return !session.channel;
        default: return false;
    }
}

}  // namespace

bool QPROXY_ListenTcp() {
    tcp_pcb* pcb = tcp_new();
    if (pcb == nullptr) return VOS_Assert(kMidQproxy);
    tcp_pcb* listener = tcp_bind(pcb, IP_ADDR_ANY, kProxyPort) == ERR_OK ? tcp_listen(pcb) : nullptr;
    if (listener == nullptr) {
        tcp_close(pcb);
        return VOS_Assert(kMidQproxy);
    }
    tcp_accept(listener, QPROXY_OnAccept);
    VOS_Log(kMidQproxy, "+++QPROXY init TCP listen Success.\r\n");
    return true;
}

void AdvanceDeviceSession(Session& session) {
    DeviceSide& device = session.Device();
    ForwardPending(session);
    if (session.channel && device.hostEnd && (device.pending.empty() || device.hostEnd == StreamEnd::kCut)) {
        device.channelEnd = *device.hostEnd;
        Disconnect(session, *device.hostEnd);
    }
    QPROXY_SendToPcb(session);
    if (!session.channel && device.pcb != nullptr) ClosePcbSide(session);
    if (IsOver(session)) QPROXY_FreeSession(session);
}

}  // namespace orx::qproxy

namespace orx {

void QPROXY_ResetHostConnections() {
    qproxy::state->sessions.ForEach([](qproxy::Session& session) {
        if (!session.IsDeviceSide() || session.Device().pcb == nullptr) return;
        // In this state the host has the whole stream, and a reset could cost it what its application has yet to read.
        if (session.Device().pcb->state != FIN_WAIT_2) qproxy::DropPcb(session, qproxy::HostPhase::kReset);
    });
}

void QPROXY_AfterStackInput(SessionIndex session) {
    // Those who have waited come first, or the busy connections would take back each segment that they free.
    qproxy::ServeSessionsWaitingForMemory();
    if (qproxy::Session* found = qproxy::FindDeviceSession(session)) qproxy::AdvanceDeviceSession(*found);
}

void QPROXY_AfterStackTimer() { qproxy::ServeSessionsWaitingForMemory(); }

}  // namespace orx
