#include "transport/qudt_event/session.h"

#include <algorithm>

#include "frame.h"
#include "transport/qudt_event/task.h"
#include "udt/api.h"

namespace orx::qudt {
namespace {

constexpr int kReceiveRounds = 7;
// Of the EEPP header's fragment id, from the start of the frame.
constexpr size_t kFragmentIdOffset = 32;

bool IsWholePacketFrame(ByteView frame) {
    const FRAME_CLASS frameClass = ReadFrameHeader(frame).frameClass;
    if (frameClass != FRAME_CLASS::kIpPacket && frameClass != FRAME_CLASS::kDns) return false;
    ByteReader in(frame, kFragmentIdOffset);
    return in.U32() == 0 && in.Ok();
}

}  // namespace

Session::Session(Task& task, std::shared_ptr<QUDT_CB> record)
    : task_(task),
      record_(std::move(record)),
      own_(std::move(record_->next)),
      connecting_(record_->role == LinkRole::kOutgoing || record_->role == LinkRole::kRendezvous),
      awaitsFirstBytes_(record_->role == LinkRole::kAccepted) {}

Session::~Session() {
    if (interest_ != 0) udt::CEventSlots::instance().setInterest(Id(), 0, record_->index);
    own_ = {};
    record_->dead = true;
}

void Session::SyncInterest() {
    const udt::EventFlags wanted =
        connecting_ ? udt::kEventOut : udt::kEventIn | (unsent_.empty() ? 0 : udt::kEventOut);
    if (wanted == interest_) return;
    udt::CEventSlots::instance().setInterest(Id(), wanted, record_->index);
    interest_ = wanted;
}

void Session::End(TransportStatus status) {
    if (!std::exchange(ended_, true)) record_->ReportEnd(status);
}

void Session::OnRequests(LinkRequests requests) {
    if (record_->released) {
        ended_ = true;
    } else if ((requests & kRequestTimeOut) != 0 && !record_->up) {
        // An outgoing connection has not been reported up, and simply tries again.
        if (record_->role == LinkRole::kRendezvous) End(TransportStatus::kFailed);
        ended_ = true;
    } else if ((requests & kRequestSend) != 0) {
        SendRound();
    }
}

void Session::OnReadable() {
    if (record_->role == LinkRole::kListener) return AcceptAll();
    for (int round = 0; round < kReceiveRounds && ReceiveOnce();) ++round;
}

void Session::OnWritable() {
    if (connecting_) return FinishConnect();
    Transmit(std::exchange(unsent_, {}));
    SendRound();
}

void Session::AcceptAll() {
    platform::Endpoint peer;
    for (udt::UDTSOCKET id; (id = UDT::accept(Id(), &peer)) != udt::kInvalidSocket;) {
        TransportAccept accept{.listener = record_->link,
                               .peerAddress = platform::EmbeddedIpv4(peer.ipv6),
                               .peerPort = peer.port,
                               .udtSocket = UdtSocket(id)};
        if (UDT::setsockopt(id, udt::OPT_RECV_BLOCKING, 0) != 0 ||
            UDT::setsockopt(id, udt::OPT_SEND_BLOCKING, 0) != 0) {
            VOS_Assert(kMidQudt, "%d", UDT::getlasterror_code());
            continue;
        }
        VOS_Log(kMidQudt, "QUDT new connection client[0x%08x:%s:%u].[%u]\r\n", accept.peerAddress,
                platform::FormatIpv6(peer.ipv6).c_str(), peer.port, VOS_Ticks());
        MSG_Post(kMidQudt, record_->link.owner, kTransportAcceptType, std::move(accept));
    }
}

void Session::FinishConnect() {
    connecting_ = false;
    if (UDT::getsockstate(Id()) != udt::UDT_STATE_CONNECTED) return End(TransportStatus::kFailed);
    if (record_->useTls ? !StartTls(task_.Tls().client) : !OnUp()) return End(TransportStatus::kFailed);
    SendRound();
}

bool Session::StartTls(const TlsContext& context) {
    tls_ = TlsSession::Start(context);
    return tls_ || VOS_Assert(kMidQudt);
}

bool Session::OnUp() {
    const QUDT_CB& record = *record_;
    const int ipv6 = record.usesIpv6 ? 1 : 0;
    record_->up = true;
    task_.RequestSend(*record_);
    if (record.role == LinkRole::kAccepted) {
        VOS_Log(kMidQudt, "QUDT %u connected to SERVER success[0x%08x:%u].[%u] with IPV6:%d, %d\r\n", record.index,
                record.peerAddress, record.peerPort, VOS_Ticks(), ipv6, 0);
        return true;
    }

    if (!record.Report(TransportStatus::kConnected)) return VOS_Assert(kMidQudt);
    VOS_Log(kMidQudt, "QUDT connect to SERVER success[0x%08x:%u].[%u] with IPV6:%d\r\n", record.peerAddress,
            record.peerPort, VOS_Ticks(), ipv6);
    if (record.role == LinkRole::kRendezvous) NATT_PostConnected(record.nattTag);
    return true;
}

// True when more may be waiting.
bool Session::ReceiveOnce() {
    if (record_->released) return false;
    udt::RecvFlags flags;
    const int count = UDT::recv(Id(), task_.ReceiveRoom(), flags);
    if (count == 0) {
        End(TransportStatus::kClosed);
        return VOS_Assert(kMidQudt);
    }
    if (count < 0) {
        const int error = UDT::getlasterror_code();
        if (error == udt::kErrorNoData) return false;
        End(TransportStatus::kFailed);
        return tls_ ? VOS_Assert(kMidQudt, "[%d],%d", error, Id()) : VOS_Assert(kMidQudt, "[%d]", error);
    }

    const ByteView bytes = task_.ReceiveRoom().first(static_cast<size_t>(count));
    if (!flags.secondStream) {
        Deliver(bytes);
    } else if (bytes.size() <= kFrameChunkBytes) {
        TRANSPORT_GetOwner(record_->link.owner).onDatagram(record_->link, bytes);
    }
    return !ended_ && !flags.drained;
}

void Session::Deliver(ByteView bytes) {
    if (std::exchange(awaitsFirstBytes_, false)) {
        if (OpensTls(bytes) && !StartTls(task_.Tls().server)) return End(TransportStatus::kFailed);
        task_.Request(*record_, kRequestSend);
    }
    if (tls_) {
        if (const auto end = PumpTls(*record_, *tls_, bytes, [this] { return OnUp(); })) return End(*end);
        if (tls_->HasOutput()) task_.RequestSend(*record_);
        return;
    }
    const auto onData = TRANSPORT_GetOwner(record_->link.owner).onData;
    for (ByteReader in(bytes); in.Remaining() > 0 && !record_->released;) {
        const ByteView chunk = in.Take(std::min(in.Remaining(), kFrameChunkBytes));
        if (!onData(record_->link, chunk)) return End(TransportStatus::kClosed);
    }
}

void Session::SendRound() {
    if (ended_ || connecting_ || awaitsFirstBytes_ || !unsent_.empty()) return;
    const Batch batch = PullBatch(*record_, tls_.get(), task_.SendRoom(),
                                  [this](ByteView frame) { return DivertToSecondStream(frame); });
    Transmit(batch.bytes);
    if (batch.failed) {
        End(TransportStatus::kFailed);
    } else if (batch.full && unsent_.empty()) {
        task_.RequestSend(*record_);
    }
}

// A datagram that the transport refuses is lost like any other.
bool Session::DivertToSecondStream(ByteView frame) {
    if (!record_->datagramMode || !IsWholePacketFrame(frame)) return false;
    bool writable = false;
    UDT::send(Id(), frame, udt::SendMode::kSecondStream, writable);
    return true;
}

void Session::Transmit(ByteView bytes) {
    if (bytes.empty()) return;
    bool writable = false;
    const int taken = UDT::send(Id(), bytes, udt::SendMode::kStream, writable);
    if (taken < 0 && UDT::getlasterror_code() != udt::kErrorNoRoom) {
        VOS_Assert(kMidQudt, "[%d]", UDT::getlasterror_code());
        return End(TransportStatus::kFailed);
    }
    unsent_.assign(bytes.begin() + std::max(taken, 0), bytes.end());
}

}  // namespace orx::qudt
