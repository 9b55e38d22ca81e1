// QUDT as QVTP and the dispatcher see it: making connections, their records' timer, and reconnection.
#include "capacity.h"
#include "transport/qudt_event/task.h"
#include "transport/reserved_ports.h"
#include "udt/api.h"
#include "vos/os_task.h"

namespace orx {
namespace {

using platform::Endpoint;
using platform::Family;
using qudt::AttemptSocket;
using qudt::QUDT_CB;

constexpr int kListenBacklog = 1024;
constexpr int64_t kListenerUdpBufferBytes = 23'691'264;
constexpr int64_t kClientUdpBufferBytes = 11'845'632;
// A task that has not ended this long after its stop is stuck in an owner's call, and the teardown says so.
constexpr std::chrono::milliseconds kTaskStopLimit{1010};

void QUDT_OnConnectionTimer(QUDT_CB& record);

struct State {
    qudt::RecordTable table{kMidQudt, kUdtConnectionCapacity, "QUDT CB", QUDT_OnConnectionTimer};
    std::unique_ptr<qudt::Task> task;
};
PerRun<State> state;

bool StartTask() {
    std::optional<NodeTls> tls = NodeTls::Load();
    if (!tls) return VOS_Assert(kMidQudt);
    state->task = std::make_unique<qudt::Task>(state->table, std::move(*tls));
    return TASK_StartThread([] { state->task->QUDT_Task(); }, [] { state->task->QUDT_Stop(); },
                            TaskStopLimit{kMidQudt, kTaskStopLimit}) ||
           VOS_Assert(kMidQudt);
}

std::shared_ptr<QUDT_CB> Hold(const TransportLink& link) { return HoldForOwner(state->table, kMidQudt, link); }

// A non-blocking socket; not open on failure.
UdtSocket OpenSocket(Family family, int64_t udpBufferBytes) {
    UdtSocket socket(UDT::socket(family));
    const bool ready = socket.IsOpen() && UDT::setsockopt(socket.Id(), udt::OPT_RECV_BLOCKING, 0) == 0 &&
                       UDT::setsockopt(socket.Id(), udt::OPT_SEND_BLOCKING, 0) == 0 &&
                       UDT::setsockopt(socket.Id(), udt::OPT_UDP_RECV_BUFFER, udpBufferBytes) == 0;
    return ready ? std::move(socket) : UdtSocket();
}

AttemptSocket WithPortReserved(UdtSocket socket) {
    const int port = UDT::getlocalport(socket.Id());
    return {std::move(socket),
            port > 0 ? std::make_unique<qudt::PortReservation>(static_cast<uint16_t>(port)) : nullptr};
}

// The connect goes on in the background; how it ends is the task's to find out.
AttemptSocket Connect(UdtSocket socket, const Endpoint& peer) {
    UDT::connect(socket.Id(), peer);
    return WithPortReserved(std::move(socket));
}

AttemptSocket ConnectTo(const Endpoint& peer) {
    UdtSocket socket = OpenSocket(peer.family, kClientUdpBufferBytes);
    if (!socket.IsOpen()) return {};
    if (peer.family == Family::kIpv6) {
        VOS_Log(kMidQudt, "QUDT Connecting to IPV6 : %s:%u", platform::FormatIpv6(peer.ipv6).c_str(), peer.port);
    }
    return Connect(std::move(socket), peer);
}

AttemptSocket ListenOn(uint16_t port) {
    UdtSocket socket = OpenSocket(Family::kIpv6, kListenerUdpBufferBytes);
    if (socket.IsOpen() && UDT::bind(socket.Id(), Endpoint::Any(Family::kIpv6, port)) == 0 &&
        UDT::listen(socket.Id(), kListenBacklog) == 0) {
        return WithPortReserved(std::move(socket));
    }
    VOS_Log(kMidQudt, "%d\n", UDT::getlasterror_code());
    return {};
}

AttemptSocket MeetOn(platform::Socket punched, const Endpoint& peer) {
    if (peer.family == Family::kIpv4) {
        VOS_Log(kMidQudt, "QUDT Connecting to IPV4: %s:%u", platform::FormatIpv4(peer.ipv4).c_str(), peer.port);
    } else {
        VOS_Log(kMidQudt, "QUDT Connecting to IPV6: %s:%u", platform::FormatIpv6(peer.ipv6).c_str(), peer.port);
    }
    UdtSocket socket = OpenSocket(peer.family, kClientUdpBufferBytes);
    if (!socket.IsOpen() || UDT::setsockopt(socket.Id(), udt::OPT_RENDEZVOUS, 1) != 0 ||
        UDT::bind2(socket.Id(), std::move(punched)) != 0) {
        return {};
    }
    return Connect(std::move(socket), peer);
}

// Gives the record up, and with it the socket of an attempt that has not started.
void Delete(const QUDT_CB& record) {
    VOS_Log(kMidQudt, "QUDT Delete[%u][mid = %u, AppId = %u, socket = %u].[%u]\r\n", record.index, record.link.owner,
            record.link.appId, static_cast<unsigned>(record.next.socket.Id()), VOS_Ticks());
    state->table.Retire(record.index);
}

// A record for the socket; null, and the socket closed, after an assert line.
QUDT_CB* Create(AppId appId, LinkRole role, AttemptSocket socket, platform::Ipv4Address address = 0,
                uint16_t port = 0) {
    if (!socket.socket.IsOpen()) {
        VOS_Assert(kMidQudt);
        return nullptr;
    }
    QUDT_CB* record = CreateLinkRecord(state->table, kMidQudt, kMidQvtp, appId, role);
    if (record == nullptr) return nullptr;
    record->next = std::move(socket);
    record->peerAddress = address;
    record->peerPort = port;
    record->BeginAttempt(false);
    return record;
}

// Queues the first start of a new record once its owner has taken the report, if there is one. Otherwise the record
// and its socket are given up, and the answer is false.
bool Launch(const QUDT_CB& record, std::optional<TransportStatus> report) {
    if (report && !record.Report(*report)) {
        VOS_Assert(kMidQudt);
    } else if (record.Post(LinkStep::kStart)) {
        return true;
    }
    Delete(record);
    return false;
}

void Release(QUDT_CB& record) {
    record.released = true;
    state->task->Request(record, kRequestRelease);
}

void Reconnect(QUDT_CB& record) {
    if (!record.up) record.avoidIpv6 = record.usesIpv6;
    const Endpoint peer = record.avoidIpv6 ? Endpoint::Ipv4(record.peerAddress, record.peerPort)
                                           : ReachableEndpoint(record.peerAddress, record.peerPort);
    record.next = ConnectTo(peer);
    if (!record.next.socket.IsOpen()) {
        VOS_Assert(kMidQudt);
        return;
    }
    record.BeginAttempt(peer.family == Family::kIpv6);
    // An owner that missed the start of an attempt could not tell its end from that of the last one.
    if (!record.Report(TransportStatus::kConnecting)) {
        VOS_Assert(kMidQudt);
        return Delete(record);
    }
    state->task->Request(record, kRequestStart);
}

void AfterDeath(QUDT_CB& record) {
    if (!record.dead) return;
    if (record.unreported) return record.ReportEnd(*record.unreported);
    if (record.Reconnects()) return Reconnect(record);
    if (!record.released && record.role == LinkRole::kListener) return;
    Delete(record);
}

void QUDT_OnConnectionTimer(QUDT_CB& record) {
    if (record.dead) record.Post(LinkStep::kAfterDeath);
    const bool isRendezvous = record.role == LinkRole::kRendezvous;
    if (record.released || (isRendezvous ? record.dead.load() : record.role != LinkRole::kOutgoing)) return;

    if (isRendezvous ? !record.IsBound() : record.IsForgotten()) {
        VOS_Assert(kMidQudt, "[%u,%u]", record.index, record.link.appId);
        Release(record);
    } else if (record.IsOverdue()) {
        VOS_Assert(kMidQudt);
        record.attemptStart = VOS_Seconds();
        state->task->Request(record, kRequestTimeOut);
    }
}

}  // namespace

qudt::PortReservation::PortReservation(uint16_t port) : port_(port) { EEPP_ReservePort(port_); }

qudt::PortReservation::~PortReservation() { EEPP_ReleasePort(port_); }

bool QUDT_Init(int phase) {
    if (phase == kPhaseCreate) state.Create();
    return state->table.Init(phase) && (phase != kPhaseThreads || StartTask());
}

bool QUDT_OnMessage(MsgPtr& message) {
    if (message->FromMid == kMidTimer) return true;
    if (message->FromMid != kMidQudt) return VOS_Assert(kMidQudt);

    QUDT_CB* record = FindForStep(state->table, *message);
    if (record == nullptr) return true;
    if (static_cast<LinkStep>(message->Type) == LinkStep::kStart) {
        state->task->Request(*record, kRequestStart);
    } else {
        AfterDeath(*record);
    }
    return true;
}

std::optional<TransportLink> QUDT_ListenSocket(AppId appId, uint16_t port) {
    const QUDT_CB* record = Create(appId, LinkRole::kListener, ListenOn(port));
    if (record == nullptr || !Launch(*record, TransportStatus::kListening)) return std::nullopt;
    VOS_Log(kMidQudt, "QUDT_ListenSocket[%u:%u]\r\n", appId, port);
    return record->link;
}

std::optional<TransportLink> QUDT_AcceptSocket(AppId appId, TransportAccept accept) {
    if (!Hold(accept.listener)) return std::nullopt;
    const QUDT_CB* record =
        Create(appId, LinkRole::kAccepted, {std::move(accept.udtSocket)}, accept.peerAddress, accept.peerPort);
    return record != nullptr && Launch(*record, std::nullopt) ? std::optional(record->link) : std::nullopt;
}

std::optional<TransportLink> QUDT_ClientSocket(AppId appId, platform::Ipv4Address address, uint16_t port, bool useTls) {
    const Endpoint peer = ReachableEndpoint(address, port);
    QUDT_CB* record = Create(appId, LinkRole::kOutgoing, ConnectTo(peer), address, port);
    if (record == nullptr) return std::nullopt;
    record->useTls = useTls;
    record->usesIpv6 = peer.family == Family::kIpv6;
    if (!Launch(*record, TransportStatus::kConnecting)) return std::nullopt;
    VOS_Log(kMidQudt, "QUDT_ClientSocket[%u:%u]\r\n", record->index, appId);
    return record->link;
}

std::optional<TransportLink> QUDT_NATT_ClientSocket(AppId appId, platform::Ipv4Address address, uint16_t port,
                                                    const platform::Ipv6Address& ipv6Address, platform::Socket punched,
                                                    NattTag tag) {
    const std::optional<Endpoint> local = punched.LocalEndpoint();
    if (!local) {
        VOS_Assert(kMidQudt);
        return std::nullopt;
    }
    const Endpoint peer =
        local->family == Family::kIpv4 ? Endpoint::Ipv4(address, port) : Endpoint::Ipv6(ipv6Address, port);
    const auto handle = static_cast<int>(punched.Handle());
    // From here on the punched socket is closed once, whatever fails: by MeetOn, by the transport, or with the record.
    QUDT_CB* record = Create(appId, LinkRole::kRendezvous, MeetOn(std::move(punched), peer), address, port);
    if (record == nullptr) return std::nullopt;
    record->nattTag = tag;
    if (!Launch(*record, TransportStatus::kConnecting)) return std::nullopt;
    VOS_Log(kMidQudt, "\r\nQUDT_NATT_ClientSocket %u, %u, %d, 0x%x, %d, %d\r\n", record->index, appId,
            record->next.socket.Id(), address, port, handle);
    return record->link;
}

bool QUDT_NotifySend(const TransportLink& link) {
    const std::shared_ptr<QUDT_CB> record = Hold(link);
    if (!record) return false;
    if (!record->sendWanted && !record->IsBound()) {
        Release(*record);
        return VOS_Assert(kMidQudt);
    }
    state->task->RequestSend(*record);
    return true;
}

bool QUDT_SetDatagramMode(const TransportLink& link) {
    const std::shared_ptr<QUDT_CB> record = Hold(link);
    if (record) record->datagramMode = true;
    return record != nullptr;
}

bool QUDT_Close(const TransportLink& link) {
    const std::shared_ptr<QUDT_CB> record = Hold(link);
    if (record) Release(*record);
    return record != nullptr;
}

uint32_t QUDT_CountConnections() { return state->table.Count(); }

}  // namespace orx
