// How a stream begins and how it ends.
#include "transport/qtcp_event/stream.h"

#include <algorithm>

#include "transport/socket_report.h"

namespace orx::qtcp {
namespace {

// What waits in the system cannot be overtaken by an urgent frame, so leave it little more than one batch.
constexpr int kUnsentLimitBytes = 128 * 1024;

constexpr Seconds kFlushStallLimitSeconds = 120;
constexpr Seconds kLingerLimitSeconds = 30;

// After a failed send a reset peer's input ends at once; this is for an owner that is held up, or a peer that stays.
constexpr Seconds kInputAfterSendFailureLimitSeconds = 5;

// A peer may still be answering what it was sent, but one that sends far more than that will never close by itself.
constexpr uint64_t kMinLingerBytes = uint64_t{256} * 1024;
constexpr uint64_t kMaxLingerBytes = uint64_t{16} * 1024 * 1024;

}  // namespace

Stream::Stream(Worker& worker, std::shared_ptr<QTCP_CB> record)
    : SocketHandler(std::move(record)),
      worker_(worker),
      carriesFrames_(record_->link.owner == kMidQvtp),
      chunkBytes_(carriesFrames_ ? kFrameChunkBytes : kSegmentChunkBytes),
      chunksPerBatch_(carriesFrames_ ? Worker::kFramesPerBatch : Worker::kSegmentsPerBatch),
      awaitsFirstBytes_(record_->role == LinkRole::kAccepted) {}

void Stream::Enter(Phase phase) {
    phase_ = phase;
    phaseSince_ = VOS_Seconds();
}

void Stream::Begin() {
    socket_->GetSocket().SetNoDelay();
    socket_->GetSocket().LimitUnsentBytes(kUnsentLimitBytes);
    // Until all has been sent, a proxied stream must not look complete, even if the process is killed.
    if (record_->link.owner == kMidQproxy) socket_->GetSocket().SetResetOnClose();
    if (record_->role == LinkRole::kAccepted) {
        Enter(Phase::kOpen);
        return ContinueReceiving();
    }
    socket_->Connect(outbound_, record_->target);
    sending_ = true;
}

void Stream::OnCompletion(const platform::Completion& completion) {
    const bool inbound = completion.operation == &inbound_;
    (inbound ? receiving_ : sending_) = false;
    if (!socket_) return;

    if (inbound) {
        OnReceived(completion.result);
    } else if (phase_ == Phase::kConnecting) {
        OnConnected(completion.result);
    } else {
        OnSent(completion.result);
    }
}

void Stream::OnRequests(LinkRequests requests) {
    if ((requests & kRequestTimeOut) != 0 && !record_->up) {
        VOS_Assert(kMidQtcp);
        return Fail();
    }
    if ((requests & kRequestSend) != 0) SendRound();
    if ((requests & kRequestReceive) != 0) OfferBacklog();
}

void Stream::OnConnected(const platform::IoResult& result) {
    if (!result.Ok()) {
        ReportMissingSocketCall(kMidQtcp, result);
        return Fail();
    }
    Enter(Phase::kOpen);
    PostReceive();
    if (record_->useTls) {
        if (!QTCP_TlsStart(worker_.Tls().client)) return;
    } else {
        record_->up = true;
        if (!record_->Report(TransportStatus::kConnected)) return Fail();
    }
    SendRound();
}

bool Stream::QTCP_TlsStart(const TlsContext& context) {
    tls_ = TlsSession::Start(context);
    if (tls_) return true;
    Fail();
    return VOS_Assert(kMidQtcp);
}

bool Stream::OnTlsUp() {
    worker_.RequestSend(*record_);
    if (record_->role == LinkRole::kAccepted) return true;

    record_->up = true;
    if (!record_->Report(TransportStatus::kConnected)) return false;
    VOS_Log(kMidQtcp, "QTCP[%u:%u] connect to SERVER success[0x%08x:%u].[%u] with IPV6:%d\r\n", record_->index,
            record_->link.appId, record_->peerAddress, record_->peerPort, VOS_Ticks(), record_->usesIpv6 ? 1 : 0);
    return true;
}

void Stream::End(TransportStatus status) {
    // After a failed send the input's end only looks orderly: the send has consumed the error.
    if (status == TransportStatus::kFailed || sendFailedAt_) return Fail();
    // A peer that has only closed its own direction still gets what was pulled for it.
    LeaveRecord(status);
    StartDraining();
}

void Stream::OnOwnerRefusal(TransportStatus status) {
    // An owner that has let go has already chosen how the stream ends, and its release is on the way here.
    if (!record_->released) End(status);
}

void Stream::OnRelease() {
    if (record_->aborted || phase_ == Phase::kConnecting || sendFailedAt_) return ResetSocket();
    LeaveRecord();
    StartDraining();
}

void Stream::StartDraining() {
    Enter(Phase::kFlushing);
    backlog_ = std::vector<uint8_t>();
    ContinueDraining();
}

void Stream::ContinueDraining() {
    if (phase_ == Phase::kFlushing && !sending_ && tls_) {
        const std::unique_ptr<TlsSession> tls = std::move(tls_);
        tls->Shutdown();
        Transmit(worker_.SendRoom().first(tls->TakeOutput(worker_.SendRoom())));
        if (phase_ == Phase::kClosed) return;
    }
    if (phase_ == Phase::kFlushing && !sending_) {
        socket_->GetSocket().SetResetOnClose(false);
        socket_->GetSocket().ShutdownSend();
        Enter(Phase::kLingering);
        discardedBytes_ = 0;
    }

    const bool flooded = discardedBytes_ > std::clamp(pulledBytes_, kMinLingerBytes, kMaxLingerBytes);
    if (phase_ == Phase::kLingering && (inputEnd_ || flooded)) return CloseSocket();
    if (!inputEnd_) PostReceive();
}

void Stream::OnSecond() {
    const Seconds age = VOS_Seconds() - phaseSince_;
    switch (phase_) {
        case Phase::kOpen:
            if (sendFailedAt_ && VOS_Seconds() - *sendFailedAt_ >= kInputAfterSendFailureLimitSeconds) return Fail();
            OfferBacklog();
            break;
        case Phase::kFlushing:
            if (age >= kFlushStallLimitSeconds) ResetSocket();
            break;
        case Phase::kLingering:
            if (age >= kLingerLimitSeconds) CloseSocket();
            break;
        default: break;
    }
}

void Stream::OnStop() { phase_ == Phase::kFlushing ? ResetSocket() : CloseSocket(); }

void Stream::Fail() {
    if (socket_) socket_->GetSocket().SetResetOnClose();
    phase_ = Phase::kClosed;
    SocketHandler::Fail();
}

void Stream::CloseSocket() {
    phase_ = Phase::kClosed;
    Close();
}

void Stream::ResetSocket() {
    if (socket_) socket_->GetSocket().SetResetOnClose();
    CloseSocket();
}

}  // namespace orx::qtcp
