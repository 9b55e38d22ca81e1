// From the socket to the owner. Nothing more is read while the owner has not taken all that came before.
#include <algorithm>

#include "common/public.h"
#include "transport/qtcp_event/stream.h"

namespace orx::qtcp {
namespace {

// Direct reads after one completion, before the other connections have their turn.
constexpr int kReadsPerTurn = 2;

// Data messages wait while the dispatcher is this far behind, or while so few blocks are left that it could not act
// on them.
constexpr uint32_t kMaxQueuedMessages = 2048;
constexpr uint32_t kSparePacketBlocks = 16;

}  // namespace

void Stream::OnReceived(const platform::IoResult& result) {
    bool mayHaveMore = TakeInput(result, std::span(head_).first(chunkBytes_));
    const MutableBytes room = worker_.ReceiveRoom().first(chunksPerBatch_ * chunkBytes_);
    for (int reads = 0; mayHaveMore && reads < kReadsPerTurn; ++reads) {
        mayHaveMore = TakeInput(socket_->GetSocket().Receive(room), room);
    }
    IsDraining() ? ContinueDraining() : ContinueReceiving();
}

// True when reading on at once is both allowed and promising.
bool Stream::TakeInput(const platform::IoResult& result, ByteView buffer) {
    if (result.status == platform::IoStatus::kWouldBlock) return false;
    if (!result.Ok() || result.bytes == 0) {
        inputEnd_ = result.Ok() ? TransportStatus::kClosed : TransportStatus::kFailed;
        return false;
    }

    if (phase_ == Phase::kOpen) {
        const ByteView rest = Deliver(buffer.first(result.bytes));
        if (phase_ == Phase::kOpen) backlog_.assign(rest.begin(), rest.end());
    } else {
        discardedBytes_ += result.bytes;
    }
    // A close that began during the delivery has posted a receive of its own.
    return result.bytes == buffer.size() && socket_ && !receiving_ && backlog_.empty();
}

void Stream::OfferBacklog() {
    if (phase_ != Phase::kOpen) return;
    if (!backlog_.empty()) {
        const std::vector<uint8_t> offered = std::exchange(backlog_, {});
        const ByteView rest = Deliver(offered);
        if (phase_ == Phase::kOpen) backlog_.assign(rest.begin(), rest.end());
    }
    ContinueReceiving();
}

void Stream::ContinueReceiving() {
    if (phase_ != Phase::kOpen || !backlog_.empty() || record_->released) return;
    if (inputEnd_) return End(*inputEnd_);
    if (!record_->paused) PostReceive();
}

void Stream::PostReceive() {
    if (receiving_) return;
    socket_->Receive(inbound_, std::span(head_).first(chunkBytes_));
    receiving_ = true;
}

// Returns what the owner has not taken.
ByteView Stream::Deliver(ByteView bytes) {
    if (std::exchange(awaitsFirstBytes_, false)) {
        if (OpensTls(bytes) && !QTCP_TlsStart(worker_.Tls().server)) return {};
        worker_.Request(*record_, kRequestSend);
    }
    if (tls_) {
        QTCP_TlsPump(bytes);
        return {};
    }
    const bool byCall = !carriesFrames_ && TRANSPORT_GetOwner(record_->link.owner).onData != nullptr;
    return byCall ? DeliverByCall(bytes) : DeliverByMessage(bytes);
}

void Stream::QTCP_TlsPump(ByteView ciphertext) {
    if (const auto end = PumpTls(*record_, *tls_, ciphertext, [this] { return OnTlsUp(); })) return End(*end);
    if (tls_->HasOutput()) worker_.RequestSend(*record_);
}

ByteView Stream::DeliverByCall(ByteView bytes) {
    const TransportLink link = record_->link;
    const auto onData = TRANSPORT_GetOwner(link.owner).onData;
    while (!bytes.empty() && !record_->paused && !record_->released) {
        const ByteView chunk = bytes.first(std::min(bytes.size(), chunkBytes_));
        const std::optional<size_t> taken = onData(link, chunk);
        if (!taken) {
            OnOwnerRefusal(TransportStatus::kClosed);
            return {};
        }
        bytes = bytes.subspan(*taken);
        if (*taken < chunk.size()) break;
    }
    return bytes;
}

ByteView Stream::DeliverByMessage(ByteView bytes) {
    const TransportLink& link = record_->link;
    const bool dispatcherKeepsUp = MSG_CountQueued(link.owner) < kMaxQueuedMessages;
    while (!bytes.empty() && !record_->released) {
        const ByteView chunk = bytes.first(std::min(bytes.size(), chunkBytes_));
        if (!dispatcherKeepsUp || BLOCK_GetPacketPoolUsage().Free() < kSparePacketBlocks ||
            !MSG_Post(kMidQtcp, link.owner, kTransportDataType, link, chunk)) {
            worker_.RetrySoon(*record_);
            break;
        }
        bytes = bytes.subspan(chunk.size());
    }
    return bytes;
}

}  // namespace orx::qtcp
