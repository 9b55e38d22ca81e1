#include "udt/send_queue.h"

#include <algorithm>
#include <utility>

#include "udt/connection.h"

namespace orx::udt {
namespace {

// An application that streams hands over one packet at a time, and waking the worker for each costs both threads more
// than the packet does. So during a stream the worker lets packets gather for a moment; lighter traffic never waits.
constexpr auto kGatherTime = std::chrono::microseconds(100);

class StreamDetector {
public:
    void add(size_t bytes, Nanos now) {
        if (now - periodStart_ >= kPeriod) {
            previousBytes_ = now - periodStart_ < 2 * kPeriod ? bytes_ : 0;
            bytes_ = 0;
            periodStart_ = now;
        }
        bytes_ += bytes;
    }

    bool isStreaming() const { return std::max(bytes_, previousBytes_) >= kBytesPerPeriod; }

private:
    static constexpr Nanos kPeriod = 1'000'000;
    static constexpr size_t kBytesPerPeriod = 25'000;  // 200 Mbit/s

    Nanos periodStart_ = 0;
    size_t bytes_ = 0;
    size_t previousBytes_ = 0;
};

}  // namespace

SendBatch::SendBatch(size_t maxPayloadBytes)
    : slotBytes_(kHeaderBytes + maxPayloadBytes),
      storage_(std::make_unique_for_overwrite<uint8_t[]>(kDatagrams * slotBytes_)) {}

void SendBatch::add(const CPacket& packet, const platform::Endpoint& to) {
    const MutableBytes slot(storage_.get() + count_ * slotBytes_, slotBytes_);
    const ByteView datagram = packet.write(slot);
    datagrams_[count_++] = {.to = to, .payload = datagram};
    bytes_ += datagram.size();
}

size_t SendBatch::flush(CChannel& channel, IfFull ifFull) {
    if (!empty()) sent_ += channel.sendto(std::span(datagrams_).subspan(sent_, count_ - sent_), ifFull);
    if (empty()) sent_ = count_ = 0;
    return std::exchange(bytes_, 0);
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

bool CSndUList::empty() {
    const std::lock_guard guard(mutex_);
    return nodes_.empty();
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

void CSndQueue::start(const std::shared_ptr<CUDT>& udt) {
    const Nanos now = CTimer::nanos();
    std::unique_lock caller(callerMutex_, std::try_to_lock);
    if (!caller || !callerBatch_.empty() || !list_.empty()) return schedule(udt, now);
    udt->breakIfOutOfMemory([&] {
        const std::optional<Nanos> due = udt->sendDuePackets(callerBatch_, now);
        callerBatch_.flush(channel_, IfFull::kReturn);
        const bool left = !callerBatch_.empty();
        caller.unlock();
        // The worker sends what is left before any later packet of the connection.
        if (left) wake_.Set();
        if (due) schedule(udt, *due);
    });
}

size_t CSndQueue::sendDue() {
    const std::lock_guard caller(callerMutex_);
    // What a caller left goes first.
    const size_t bytes = callerBatch_.flush(channel_, IfFull::kWait);
    const Nanos now = CTimer::nanos();
    while (!batch_.full()) {
        const std::shared_ptr<CUDT> udt = list_.takeDue(now);
        if (!udt) break;
        if (const std::optional<Nanos> due = udt->sendDuePackets(batch_, now)) schedule(udt, *due);
    }
    return bytes + batch_.flush(channel_, IfFull::kWait);
}

void CSndQueue::worker() {
    StreamDetector traffic;
    bool expectsMore = false;
    while (!closing_) {
        if (const size_t bytes = sendDue(); bytes > 0) {
            traffic.add(bytes, CTimer::nanos());
            expectsMore = traffic.isStreaming();
        } else if (expectsMore && list_.empty()) {
            expectsMore = false;
            wake_.WaitFor(kGatherTime);
        } else {
            sleepUntilDue();
        }
    }
}

void CSndQueue::sleepUntilDue() {
    const std::optional<Nanos> due = list_.beginSleep();
    if (!due) {
        wake_.Wait();
    } else if (const Nanos remaining = *due - CTimer::nanos(); remaining > 0) {
        wake_.WaitFor(std::chrono::nanoseconds(remaining));
    }
}

void CSndQueue::close() {
    closing_ = true;
    list_.close();
    wake_.Set();
}

}  // namespace orx::udt
