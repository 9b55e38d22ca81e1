#include "udt/send_queue.h"

#include <utility>

#include "udt/connection.h"

namespace orx::udt {

SendBatch::SendBatch(size_t maxPayloadBytes)
    : slotBytes_(kHeaderBytes + maxPayloadBytes),
      storage_(std::make_unique_for_overwrite<uint8_t[]>(kDatagrams * slotBytes_)) {}

void SendBatch::add(const CPacket& packet, const platform::Endpoint& to) {
    const MutableBytes slot(storage_.get() + count_ * slotBytes_, slotBytes_);
    datagrams_[count_++] = {.to = to, .payload = packet.write(slot)};
}

bool SendBatch::flush(CChannel& channel) {
    if (count_ == 0) return false;
    channel.sendto({datagrams_.data(), std::exchange(count_, 0)});
    return true;
}

bool CSndUList::insert(Nanos due, std::shared_ptr<CUDT> udt) {
    const std::lock_guard guard(mutex_);
    if (closed_) return false;
    const bool isEarliest = nodes_.empty() || due < nodes_.top().due;
    nodes_.push({due, nextTurn_++, std::move(udt)});
    return isEarliest && std::exchange(asleep_, false);
}

std::shared_ptr<CUDT> CSndUList::takeDue(Nanos now) {
    const std::lock_guard guard(mutex_);
    asleep_ = false;
    if (nodes_.empty() || nodes_.top().due > now) return nullptr;
    std::shared_ptr<CUDT> udt = nodes_.top().udt;
    nodes_.pop();
    return udt;
}

std::optional<Nanos> CSndUList::beginSleep() {
    const std::lock_guard guard(mutex_);
    asleep_ = true;
    return nodes_.empty() ? std::nullopt : std::optional(nodes_.top().due);
}

void CSndUList::close() {
    const std::lock_guard guard(mutex_);
    closed_ = true;
    nodes_ = {};
}

void CSndQueue::schedule(const std::shared_ptr<CUDT>& udt, Nanos due) {
    udt->breakIfOutOfMemory([&] {
        if (list_.insert(due, udt)) wake_.Set();
    });
}

bool CSndQueue::sendDue() {
    const Nanos now = CTimer::nanos();
    while (!batch_.full()) {
        const std::shared_ptr<CUDT> udt = list_.takeDue(now);
        if (!udt) break;
        if (const std::optional<Nanos> due = udt->sendDuePackets(batch_, now)) schedule(udt, *due);
    }
    return batch_.flush(channel_);
}

void CSndQueue::worker() {
    while (!closing_) {
        if (sendDue()) continue;
        const std::optional<Nanos> due = list_.beginSleep();
        if (!due) {
            wake_.Wait();
        } else if (const Nanos remaining = *due - CTimer::nanos(); remaining > 0) {
            wake_.WaitFor(std::chrono::nanoseconds(remaining));
        }
    }
}

void CSndQueue::close() {
    closing_ = true;
    list_.close();
    wake_.Set();
}

}  // namespace orx::udt
