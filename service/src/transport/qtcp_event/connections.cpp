// QTCP as its owners and the dispatcher see it: making connections, their records' timer, and reconnection.
#include "transport/qtcp_event/worker.h"
#include "vos/os_task.h"

namespace orx {
namespace {

using platform::Endpoint;
using platform::Family;
using platform::Socket;
using platform::SocketKind;
using qtcp::QTCP_CB;

constexpr int kListenBacklog = 256;
constexpr Seconds kPauseLimitSeconds = 60;
// A worker that has not ended this long after its stop is stuck in an owner's call, and the teardown says so.
constexpr std::chrono::milliseconds kWorkerStopLimit{1000};

void QTCP_OnConnectionTimer(QTCP_CB& record);

struct State {
    qtcp::RecordTable table{kMidQtcp, kTcpConnectionCapacity, "QTCP CB", QTCP_OnConnectionTimer};
    std::unique_ptr<qtcp::Worker> worker;
};
PerRun<State> state;

bool StartWorker() {
    std::unique_ptr<platform::CompletionPort> port = platform::CompletionPort::Create();
    std::optional<NodeTls> tls = NodeTls::Load();
    if (!port || !tls) return VOS_Assert(kMidQtcp);
    state->worker = std::make_unique<qtcp::Worker>(state->table, std::move(port), std::move(*tls));
    if (!TASK_StartThread([] { state->worker->QTCP_WorkerThread(); }, [] { state->worker->Stop(); },
                          TaskStopLimit{kMidQtcp, kWorkerStopLimit})) {
        return VOS_Assert(kMidQtcp);
    }
    return TIMER_AddSecondTimer(kMidQtcp, [] { state->worker->RequestSecond(); });
}

std::shared_ptr<QTCP_CB> Hold(const TransportLink& link) { return HoldForOwner(state->table, kMidQtcp, link); }

QTCP_CB* Create(MID owner, AppId appId, LinkRole role) {
    if (TRANSPORT_GetOwner(owner).pull != nullptr) return CreateLinkRecord(state->table, kMidQtcp, owner, appId, role);
    VOS_Assert(kMidQtcp);
    return nullptr;
}

// Queues the first start of a record that has its socket, or gives the record up.
std::optional<TransportLink> Launch(QTCP_CB& record) {
    if (record.socket.IsOpen() && record.Post(LinkStep::kStart)) return record.link;
    state->table.Retire(record.index);
    return std::nullopt;
}

Socket OpenListener(uint16_t port) {
    Socket socket = Socket::Open(Family::kIpv6, SocketKind::kStream);
    if (socket.IsOpen() && socket.SetReuseAddress() && socket.SetDualStack() &&
        socket.Bind(Endpoint::Any(Family::kIpv6, port)) && socket.Listen(kListenBacklog)) {
        return socket;
    }
    const int error = platform::LastSocketError();
    VOS_Assert(kMidQtcp, "%d:%s", error, platform::SystemErrorText(error).c_str());
    return {};
}

// Leaves the record with a socket for its next connect; false, and none, on failure.
bool PrepareConnect(QTCP_CB& record) {
    record.target = record.mayMapToIpv6 ? ReachableEndpoint(record.peerAddress, record.peerPort)
                                        : Endpoint::Ipv4(record.peerAddress, record.peerPort);
    Socket socket = Socket::Open(record.target.family, SocketKind::kStream);
    if (!socket.IsOpen() || !socket.Bind(Endpoint::Any(record.target.family))) return VOS_Assert(kMidQtcp);
    record.socket = std::move(socket);
    record.BeginAttempt(record.target.family == Family::kIpv6);
    return true;
}

void Release(QTCP_CB& record) {
    record.released = true;
    state->worker->Request(record, kRequestRelease);
}

void Resume(QTCP_CB& record) {
    record.paused = false;
    state->worker->Request(record, kRequestReceive);
}

void AfterDeath(QTCP_CB& record) {
    if (!record.dead) return;
    if (record.unreported) {
        record.ReportEnd(*record.unreported);
    } else if (record.Reconnects()) {
        if (PrepareConnect(record)) state->worker->Request(record, kRequestStart);
    } else if (record.released || record.role != LinkRole::kListener) {
        state->table.Retire(record.index);
    }
}

void EndNeedlessPause(QTCP_CB& record) {
    if (!record.paused || VOS_Seconds() - record.pausedAt < kPauseLimitSeconds) return;
    const auto isWriteBlocked = TRANSPORT_GetOwner(record.link.owner).isWriteBlocked;
    if (isWriteBlocked == nullptr || !isWriteBlocked(record.link)) Resume(record);
}

void QTCP_OnConnectionTimer(QTCP_CB& record) {
    if (record.dead) record.Post(LinkStep::kAfterDeath);
    if (record.released || record.role != LinkRole::kOutgoing || (record.dead && !record.Reconnects())) return;

    if (record.IsForgotten()) {
        VOS_Assert(kMidQtcp, "[%u,%u]", record.index, record.link.appId);
        Release(record);
    } else if (record.link.owner == kMidQvtp && record.IsOverdue()) {
        VOS_Assert(kMidQtcp, "[%08x]", record.peerAddress);
        record.attemptStart = VOS_Seconds();
        state->worker->Request(record, kRequestTimeOut);
    } else {
        EndNeedlessPause(record);
    }
}

}  // namespace

bool QTCP_Init(int phase) {
    if (phase == kPhaseCreate) state.Create();
    return state->table.Init(phase) && (phase != kPhaseThreads || StartWorker());
}

bool QTCP_OnMessage(MsgPtr& message) {
    if (message->FromMid == kMidTimer) return true;
    if (message->FromMid != kMidQtcp) return VOS_Assert(kMidQtcp);

    QTCP_CB* record = FindForStep(state->table, *message);
    if (record == nullptr) return true;
    if (static_cast<LinkStep>(message->Type) == LinkStep::kStart) {
        state->worker->Request(*record, kRequestStart);
    } else {
        AfterDeath(*record);
    }
    return true;
}

std::optional<TransportLink> QTCP_ListenSocket(AppId appId, uint16_t port) {
    Socket socket = OpenListener(port);
    QTCP_CB* record = socket.IsOpen() ? Create(kMidQvtp, appId, LinkRole::kListener) : nullptr;
    if (record == nullptr) return std::nullopt;
    record->socket = std::move(socket);

    const std::optional<TransportLink> link = Launch(*record);
    if (!link) return std::nullopt;
    record->Report(TransportStatus::kListening);
    VOS_Log(kMidQtcp, "QTCP_ListenSocket[%u:%u]\r\n", appId, port);
    return link;
}

std::optional<TransportLink> QTCP_AcceptSocket(AppId appId, TransportAccept accept) {
    QTCP_CB* record = Hold(accept.listener) ? Create(accept.listener.owner, appId, LinkRole::kAccepted) : nullptr;
    if (record == nullptr) return std::nullopt;
    record->socket = std::move(accept.tcpSocket);
    return Launch(*record);
}

std::optional<TransportLink> QTCP_ClientSocket(MID owner, AppId appId, platform::Ipv4Address address, uint16_t port,
                                               TcpConnectMode mode) {
    QTCP_CB* record = Create(owner, appId, LinkRole::kOutgoing);
    if (record == nullptr) return std::nullopt;
    record->peerAddress = address;
    record->peerPort = port;
    record->useTls = owner == kMidQvtp && mode == TcpConnectMode::kTls;
    record->mayMapToIpv6 = owner != kMidQproxy && mode != TcpConnectMode::kUnmapped;
    PrepareConnect(*record);
    return Launch(*record);
}

bool QTCP_NotifySend(const TransportLink& link) {
    const std::shared_ptr<QTCP_CB> record = Hold(link);
    if (!record) return false;
    if (link.owner == kMidQvtp && !record->sendWanted && !record->IsBound()) {
        Release(*record);
        return VOS_Assert(kMidQtcp);
    }
    state->worker->RequestSend(*record);
    return true;
}

bool QTCP_PauseRecv(const TransportLink& link) {
    if (link.owner != kMidQproxy) return VOS_Assert(kMidQtcp);
    const std::shared_ptr<QTCP_CB> record = Hold(link);
    if (!record) return false;
    record->pausedAt = VOS_Seconds();
    record->paused = true;
    return true;
}

bool QTCP_ResumeRecv(const TransportLink& link) {
    const std::shared_ptr<QTCP_CB> record = Hold(link);
    if (record) Resume(*record);
    return record != nullptr;
}

bool QTCP_EnableConnection(const TransportLink& link) { return QTCP_ResumeRecv(link) && QTCP_NotifySend(link); }

bool QTCP_Close(const TransportLink& link) {
    const std::shared_ptr<QTCP_CB> record = Hold(link);
    if (record) Release(*record);
    return record != nullptr;
}

bool QTCP_Abort(const TransportLink& link) {
    const std::shared_ptr<QTCP_CB> record = Hold(link);
    if (!record) return false;
    record->aborted = true;
    Release(*record);
    return true;
}

uint32_t QTCP_CountConnections() { return state->table.Count(); }

uint32_t QTCP_CountSockets() { return state->worker->CountSockets(); }

}  // namespace orx
