// From the owner to the socket. Nothing more is pulled while the system has not taken all that came before.
#include "transport/qtcp_event/stream.h"

namespace orx::qtcp {

void Stream::SendRound() {
    if (phase_ != Phase::kOpen || sending_ || awaitsFirstBytes_ || sendFailedAt_) return;
    const Batch batch = PullBatch(*record_, tls_.get(), worker_.SendRoom().first(chunksPerBatch_ * kBatchSlotBytes));
    pulledBytes_ += batch.bytes.size();
    Transmit(batch.bytes);
    if (phase_ == Phase::kClosed || sendFailedAt_) return;
    if (batch.failed) {
        OnOwnerRefusal(TransportStatus::kFailed);
    } else if (batch.full && !sending_) {
        worker_.RequestSend(*record_);
    }
}

void Stream::Transmit(ByteView bytes) {
    if (bytes.empty()) return;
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
    if (!result.Ok()) return OnSendFailed(result.error);
    if (result.bytes < unsent_.size()) {
        unsent_.erase(unsent_.begin(), unsent_.begin() + static_cast<ptrdiff_t>(result.bytes));
        return PostSend();
    }
    unsent_ = std::vector<uint8_t>();
    IsDraining() ? ContinueDraining() : SendRound();
}

// Bytes the owner has handed over are lost, and more would be too, so nothing more is pulled. What the peer sent before
// it reset may still be unread, and the port may report it after this, so the owner hears of the failure only once it
// has taken that; the end of the input decides, within a bound, as the peer may well stay up and never end it.
void Stream::OnSendFailed(int error) {
    VOS_Log(kMidQtcp, "Error:%d\n", error);
    if (phase_ != Phase::kOpen) return Fail();
    sendFailedAt_ = VOS_Seconds();
    unsent_ = std::vector<uint8_t>();
    ContinueReceiving();
}

}  // namespace orx::qtcp
