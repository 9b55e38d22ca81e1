#include "transport/link_io.h"

#include <array>

#include "frame.h"

namespace orx {
namespace {

using Outcome = TlsRead::Outcome;

void LogTlsFailure(MID transport, const TlsRead& read) {
    if (read.outcome == Outcome::kProtocolError) {
        const char* name = transport == kMidQtcp ? "QTCP" : "QUDT";
        VOS_Log(transport, "%s:SSL_ERROR_SSL", name);
        VOS_Log(transport, "%s:SSL:%s", name, TLS_ReasonText(read.reason).c_str());
    }
    VOS_Assert(transport, "%d", read.error);
}

}  // namespace

std::optional<NodeTls> NodeTls::Load() {
    std::optional<TlsContext> server = TlsContext::ForNodeServer();
    std::optional<TlsContext> client = TlsContext::ForNodeClient();
    if (!server || !client) return std::nullopt;
    return NodeTls{std::move(*server), std::move(*client)};
}

bool OpensTls(ByteView firstChunk) {
    return firstChunk.size() >= sizeof FRAME_SYNC && !StartsWithFrameSync(firstChunk);
}

std::optional<TransportStatus> PumpTls(const LinkRecord& record, TlsSession& tls, ByteView ciphertext,
                                       const std::function<bool()>& onUp) {
    const TransportLink& link = record.link;
    if (!tls.Feed(ciphertext)) {
        VOS_Assert(link.transport);
        return TransportStatus::kFailed;
    }

    std::array<uint8_t, kFrameChunkBytes> chunk;
    while (!record.released) {
        switch (const TlsRead read = tls.Read(chunk); read.outcome) {
            case Outcome::kUp:
                if (!onUp()) return TransportStatus::kFailed;
                break;
            case Outcome::kData:
                if (!TRANSPORT_GetOwner(link.owner).onData(link, read.data)) return TransportStatus::kClosed;
                break;
            case Outcome::kNeedsInput: return std::nullopt;
            case Outcome::kClosed: return TransportStatus::kClosed;
            default: LogTlsFailure(link.transport, read); return TransportStatus::kFailed;
        }
    }
    return std::nullopt;
}

Batch PullBatch(LinkRecord& record, TlsSession* tls, MutableBytes room, const std::function<bool(ByteView)>& divert) {
    // Cleared first: whatever the owner queues after the last pull is followed by a new notification.
    record.sendWanted = false;

    size_t used = tls != nullptr ? tls->TakeOutput(room) : 0;
    if (tls != nullptr && !tls->IsUp()) return {.bytes = room.first(used), .full = tls->HasOutput()};

    const auto pull = TRANSPORT_GetOwner(record.link.owner).pull;
    for (size_t slots = (room.size() - used) / kBatchSlotBytes; slots > 0; --slots) {
        if (record.released) return {.bytes = room.first(used)};
        const MutableBytes slot = room.subspan(used, kBatchSlotBytes);
        const std::optional<size_t> length = pull(record.link, slot.first(kPullBufferBytes));
        if (!length || *length == 0) return {.bytes = room.first(used), .failed = !length};

        const ByteView pulled = slot.first(*length);
        if (divert && divert(pulled)) continue;
        if (tls != nullptr && !tls->Write(pulled)) return {.bytes = room.first(used), .failed = true};
        used += tls != nullptr ? tls->TakeOutput(slot) : pulled.size();
    }
    return {.bytes = room.first(used), .full = true};
}

}  // namespace orx
