#include "transport/qcomm/slot.h"
#include "transport/socket_report.h"
#include "vos/os_message.h"

namespace orx::qcomm {
namespace {

using platform::Completion;
using platform::CompletionPort;
using platform::IoResult;
using platform::IoStatus;

constexpr size_t kMaxWaitingBytes = size_t{256} * 1024;
// Errors that the network causes come singly; so many in a row mean that the socket itself is broken.
constexpr uint32_t kMaxReceiveFailuresInARow = 1000;

static_assert(sizeof(QCOMM_EVENT) + kQcommReceiveBytes <= kMaxPacketPayloadBytes);

bool Post(const QCOMM_CB& slot, QcommEvent event, const platform::Endpoint& peer, ByteView data) {
    const QCOMM_EVENT body{slot.Id(), slot.ownerKey, slot.owner, event, peer};
    return MSG_Post(kMidQcomm, slot.owner, kDefaultMessageType, body, data);
}

bool PostData(const QCOMM_CB& slot, const platform::Endpoint& sender, size_t length) {
    return Post(slot, QcommEvent::kData, sender, std::span(slot.receive->buffer).first(length));
}

}  // namespace

bool Notify(const QCOMM_CB& slot, QcommEvent event) { return Post(slot, event, slot.peer, {}); }

void CloseWith(QCOMM_CB& slot, QcommEvent event) {
    if (slot.closing.exchange(true)) return;
    Notify(slot, event);
    RequestClose(slot);
}

void SlotIo::Launch(SlotOperation& operation, const SlotPtr& slot) {
    operation.slot = slot;
    ++inFlight_;
}

SlotPtr SlotIo::Land(const Completion& completion) {
    --inFlight_;
    return std::move(static_cast<SlotOperation*>(completion.operation)->slot);
}

void SlotIo::Connect(const SlotPtr& slot, const platform::Endpoint& target) {
    Launch(*slot->send, slot);
    slot->socket->Connect(*slot->send, target);
}

void SlotIo::Receive(const SlotPtr& slot) {
    ReceiveContext& receive = *slot->receive;
    Launch(receive, slot);
    if (slot->IsStream()) {
        slot->socket->Receive(receive, receive.buffer);
    } else {
        slot->socket->ReceiveFrom(receive, receive.buffer);
    }
}

bool SlotIo::SendOnStream(const SlotPtr& slot, ByteView data) {
    SendContext& send = *slot->send;
    const std::lock_guard lock(send.mutex);
    if (send.waiting.size() + data.size() > kMaxWaitingBytes) return false;
    send.waiting.insert(send.waiting.end(), data.begin(), data.end());
    if (!send.busy) SendWaiting(slot);
    return true;
}

// Under the send context's mutex, with nothing in flight.
void SlotIo::SendWaiting(const SlotPtr& slot) {
    SendContext& send = *slot->send;
    if (send.inFlight.empty()) send.inFlight.swap(send.waiting);
    send.busy = !send.inFlight.empty();
    if (!send.busy) return;
    Launch(send, slot);
    slot->socket->Send(send, send.inFlight);
}

void SlotIo::QCOMM_WorkerThread() {
    for (Completion completion; port_->Wait({&completion, 1}, CompletionPort::kForever) == 1;) {
        if (completion.operation == nullptr) break;
        VOS_SurviveOutOfMemory(kMidQcomm, [&] { OnCompletion(completion); });
    }
    Stop();  // the next worker
}

void SlotIo::Stop() { port_->Post(0, 0); }

void SlotIo::Drain() {
    for (Completion completion; inFlight_ > 0 && port_->Wait({&completion, 1}, CompletionPort::kForever) == 1;) {
        if (completion.operation != nullptr) Land(completion);
    }
}

void SlotIo::OnCompletion(const Completion& completion) {
    const SlotPtr slot = Land(completion);
    if (completion.result.status == IoStatus::kCancelled) return;
    if (completion.operation == slot->send.get()) return OnConnectedOrSent(slot, completion.result);
    if (slot->closing) return;
    slot->IsStream() ? OnStreamBytes(slot, completion.result) : OnDatagram(slot, completion.result);
}

// A datagram that is too long, or for which no message can be had, is lost like any other.
void SlotIo::OnDatagram(const SlotPtr& slot, const IoResult& result) {
    ReceiveContext& receive = *slot->receive;
    receive.failuresInARow = result.status == IoStatus::kFailed ? receive.failuresInARow + 1 : 0;
    if (receive.failuresInARow > kMaxReceiveFailuresInARow) {
        VOS_Assert(kMidQcomm, "WSAGetLastError():%d\n", result.error);
        return CloseWith(*slot, QcommEvent::kReceiveFailed);
    }
    if (result.Ok()) PostData(*slot, receive.peer, result.bytes);
    Receive(slot);
}

void SlotIo::OnStreamBytes(const SlotPtr& slot, const IoResult& result) {
    if (result.Ok() && result.bytes > 0 && PostData(*slot, slot->peer, result.bytes)) return Receive(slot);
    CloseWith(*slot, QcommEvent::kReceiveFailed);
}

void SlotIo::OnConnectedOrSent(const SlotPtr& slot, const IoResult& result) {
    SendContext& send = *slot->send;
    const std::lock_guard lock(send.mutex);
    if (!result.Ok()) {
        if (!send.connected) ReportMissingSocketCall(kMidQcomm, result);
        return CloseWith(*slot, send.connected ? QcommEvent::kSendFailed : QcommEvent::kReceiveFailed);
    }

    if (std::exchange(send.connected, true)) {
        send.inFlight.erase(send.inFlight.begin(), send.inFlight.begin() + static_cast<ptrdiff_t>(result.bytes));
    } else if (!slot->closing) {
        Notify(*slot, QcommEvent::kReady);
        Receive(slot);
    }
    SendWaiting(slot);
}

}  // namespace orx::qcomm
