// From the owner to the socket. Nothing more is pulled while the system has not taken all that came before.
#include "transport/qtcp_event/stream.h"

namespace orx::qtcp {

void Stream::SendRound() {
    if (phase_ != Phase::kOpen || sending_ || awaitsFirstBytes_) return;
    const Batch batch = PullBatch(*record_, tls_.get(), worker_.SendRoom().first(chunksPerBatch_ * kBatchSlotBytes));
    pulledBytes_ += batch.bytes.size();
    Transmit(batch.bytes);
    if (batch.failed) {
        OnOwnerRefusal(TransportStatus::kFailed);
    } else if (batch.full && !sending_) {
        worker_.RequestSend(*record_);
    }
}

void Stream::Transmit(ByteView bytes) {
    if (bytes.empty() || sendBroken_) return;
    const platform::IoResult result = socket_->GetSocket().Send(bytes);
    if (result.status == platform::IoStatus::kFailed) return OnSendFailed(result.error);
    if (result.bytes == bytes.size()) return;

    const ByteView rest = bytes.subspan(result.bytes);
    unsent_.assign(rest.begin(), rest.end());
    PostSend();
}

void Stream::PostSend() {
    socket_->Send(outbound_, unsent_);
    sending_ = true;
}

void Stream::OnSent(const platform::IoResult& result) {
    if (phase_ == Phase::kFlushing) phaseSince_ = VOS_Seconds();
    if (!result.Ok()) {
        OnSendFailed(result.error);
    } else if (result.bytes < unsent_.size()) {
        unsent_.erase(unsent_.begin(), unsent_.begin() + static_cast<ptrdiff_t>(result.bytes));
        return PostSend();
    }
    unsent_ = std::vector<uint8_t>();
    IsDraining() ? ContinueDraining() : SendRound();
}

// The connection is gone, but what the peer sent before may still be unread, so the end of the input reports it.
// Pulls go on into the void until then: an owner that could not get rid of its bytes might never take ours.
void Stream::OnSendFailed(int error) {
    sendBroken_ = true;
    VOS_Log(kMidQtcp, "Error:%d\n", error);
}

}  // namespace orx::qtcp
