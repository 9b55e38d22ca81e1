// What the two sides settle after the handshake: the format of their ACKs, and a send buffer that fits the receiver's.
#include "udt/connection.h"

namespace orx::udt {
namespace {

constexpr Micros kRoundInterval = kMicrosPerSecond;
constexpr uint32_t kCompactAcks = 1;
// A notice of this many packets or fewer is not heeded.
constexpr uint32_t kTooSmallBufferPackets = 64;

}  // namespace

void CUDT::negotiate(Micros now) {
    if (!negotiation_.nextRound || now < *negotiation_.nextRound) return;
    const bool owesNotice = options_.announceRecvBuffer && !negotiation_.noticeAcknowledged;
    if (owesNotice) sendControl({CTRL_RCVBUF_NOTICE, peerId_, {static_cast<uint32_t>(options_.recvBufferPackets - 1)}});
    if (!negotiation_.formatAgreed) sendControl({CTRL_ACK_FORMAT_OFFER, peerId_, {kCompactAcks}});

    const bool awaitsAnswer = owesNotice || !negotiation_.formatAgreed;
    negotiation_.nextRound = awaitsAnswer ? std::optional(now + kRoundInterval) : std::nullopt;
}

void CUDT::onNegotiation(ControlType type, uint32_t value) {
    if (type == CTRL_RCVBUF_NOTICE) {
        limitSendBuffer(value);
        sendControl({CTRL_RCVBUF_NOTICE_ACK, peerId_, {kEmptyWord}});
    } else if (type == CTRL_RCVBUF_NOTICE_ACK) {
        negotiation_.noticeAcknowledged = true;
    } else {
        if (value & kCompactAcks) acks_.format = AckFormat::kCompact;
        negotiation_.formatAgreed = true;
        if (type == CTRL_ACK_FORMAT_OFFER) {
            sendControl({CTRL_ACK_FORMAT_REPLY, peerId_, {acks_.format == AckFormat::kCompact ? kCompactAcks : 0}});
        }
    }
}

void CUDT::limitSendBuffer(uint32_t peerBufferPackets) {
    const std::lock_guard guard(sendLock_);
    if (peerBufferPackets > kTooSmallBufferPackets && peerBufferPackets < sender_->bufferLimit) {
        sender_->bufferLimit = peerBufferPackets - 1;
    }
}

}  // namespace orx::udt
