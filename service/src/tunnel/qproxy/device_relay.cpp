// Moves bytes between a pcb of the stack and its channel.
//
// All connections share the stack's few buffers, so none may sit on them while its other end is slow. Data from the
// host is copied out at once, and data for the host goes in only as the host's window allows.
#include <lwip/tcp.h>

#include <algorithm>

#include "tunnel/lwip.h"
#include "tunnel/qproxy/session.h"

namespace orx::qproxy {
namespace {

// The rest of the stack's segments are left for opening and closing connections.
constexpr uint32_t kSegmentsForData = MEMP_NUM_TCP_SEG - MEMP_NUM_TCP_SEG / 8;
// With this many in use, each connection gets only a few: enough for the host to answer several with one ACK.
constexpr uint32_t kSegmentsScarceFrom = MEMP_NUM_TCP_SEG / 2;
constexpr uint32_t kScarceShare = 8;

// Returns how many bytes the caller is rid of, and opens the host's window by as much.
size_t Forward(Session& session, ByteView bytes) {
    DeviceSide& device = session.Device();
    size_t taken = bytes.size();
    if (session.channel) {
        taken = EEAP_Write(*session.channel, session.index, bytes);
    } else {
        device.undeliverableBytes += taken;
    }
    if (taken > 0 && device.pcb != nullptr) tcp_recved(device.pcb, static_cast<u16_t>(taken));
    return taken;
}

// One write may go beyond the window: the stack probes a closed window only while it has something to send.
bool IsReadyForMore(const tcp_pcb& pcb) {
    const uint32_t queuedBytes = TCP_SND_BUF - tcp_sndbuf(&pcb);
    if (tcp_sndbuf(&pcb) == 0 || queuedBytes > pcb.snd_wnd) return false;
    return tcp_sndqueuelen(&pcb) < kScarceShare || LWIP_GetStackUsage().segments < kSegmentsScarceFrom;
}

bool HasSegmentsForData() { return LWIP_GetStackUsage().segments < kSegmentsForData; }

}  // namespace

void TakeFromHost(Session& session, ByteView bytes) {
    std::vector<uint8_t>& pending = session.Device().pending;
    if (pending.empty()) bytes = bytes.subspan(Forward(session, bytes));
    pending.insert(pending.end(), bytes.begin(), bytes.end());
}

void ForwardPending(Session& session) {
    std::vector<uint8_t>& pending = session.Device().pending;
    if (pending.empty()) return;
    pending.erase(pending.begin(), pending.begin() + static_cast<ptrdiff_t>(Forward(session, pending)));
    if (pending.empty()) pending = std::vector<uint8_t>();
}

void QPROXY_SendToPcb(Session& session) {
    tcp_pcb* pcb = session.Device().pcb;
    if (pcb == nullptr || !session.channel) return;
    bool wrote = false;
    while (IsReadyForMore(*pcb)) {
        const ByteView bytes = EEAP_Read(*session.channel, session.index);
        if (bytes.empty()) break;
        const auto count = static_cast<u16_t>(std::min<size_t>(bytes.size(), tcp_sndbuf(pcb)));
        if (!HasSegmentsForData() || tcp_write(pcb, bytes.data(), count, TCP_WRITE_FLAG_COPY) != ERR_OK) {
            // The connection may have nothing in flight whose acknowledgement would bring it here again.
            state->waitingForStackMemory.Put(session.index);
            break;
        }
        EEAP_Consume(*session.channel, session.index, count);
        wrote = true;
    }
    if (wrote) tcp_output(pcb);
}

void ServeSessionsWaitingForMemory() {
    auto& waiting = state->waitingForStackMemory;
    for (size_t turns = waiting.Size(); turns > 0 && HasSegmentsForData(); --turns) {
        const SessionIndex index = waiting.begin()->key;
        waiting.Erase(index);
        QPROXY_SendToPcb(*state->sessions.Find(index));
    }
}

}  // namespace orx::qproxy
