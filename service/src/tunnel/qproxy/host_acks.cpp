// When the stack acknowledges the host's data.
//
// Left alone it answers every second segment, and writing those answers to the adapter costs more than all else in an
// upload. So one ACK stands for the segments that arrive in a burst. It never waits for a packet or a timer.
#include <lwip/priv/tcp_priv.h>
#include <lwip/tcp.h>

#include "tunnel/qproxy/session.h"

namespace orx::qproxy {
namespace {

// Several ACKs to a window, so that the host refills it while the rest is being handled.
constexpr size_t kAckAtLeastEveryBytes = size_t{TCP_WND} / 4;

// The message takes its place behind the packets that are waiting.
bool QueueAckMessage(Session& session) {
    bool& queued = session.Device().ackMessageQueued;
    if (!queued) queued = MSG_Post(kMidQproxy, kMidQproxy, kAckDueMessageType, SessionIndex{session.index});
    return queued;
}

}  // namespace

void TimeAck(Session& session, size_t segmentBytes) {
    DeviceSide& device = session.Device();
    tcp_pcb* pcb = device.pcb;
    device.unacknowledgedBytes += segmentBytes;
    // A host that uses Nagle's rule would hold its next short write back until the stack's delayed ACK.
    if (segmentBytes < tcp_mss(pcb) || device.unacknowledgedBytes >= kAckAtLeastEveryBytes) {
        device.unacknowledgedBytes = 0;
        tcp_ack_now(pcb);
    } else if (tcp_is_flag_set(pcb, TF_ACK_NOW) && QueueAckMessage(session)) {
        tcp_clear_flags(pcb, TF_ACK_NOW);
        tcp_set_flags(pcb, TF_ACK_DELAY);
    }
}

void SendHeldAck(SessionIndex index) {
    Session* session = FindDeviceSession(index);
    if (session == nullptr) return;
    DeviceSide& device = session->Device();
    device.ackMessageQueued = false;
    device.unacknowledgedBytes = 0;
    if (device.pcb == nullptr || !tcp_is_flag_set(device.pcb, TF_ACK_DELAY)) return;
    tcp_ack_now(device.pcb);
    tcp_output(device.pcb);
}

}  // namespace orx::qproxy
