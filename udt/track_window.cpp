#include "udt/track_window.h"

#include <algorithm>
#include <utility>

namespace orx::udt {
namespace {

// From this many resends on, the wait counts from the last resend and no longer from the first.
constexpr int32_t kResendsTimedFromFirst = 4;
// From this many resends on, the least gap between two grows with each.
constexpr int32_t kResendsWithoutBackoff = 6;

}  // namespace

std::optional<SeqNo> CSndTrackWindow::takeResend(Micros now) {
    while (!lossList_.empty()) {
        const SeqNo number = lossList_[0];
        lossList_.dropFront(1);
        const int32_t offset = SeqOffset(base_, number);
        if (!isInFlight(offset) || !slots_[offset].loss) continue;

        CLossRecord& record = *slots_[offset].loss;
        if (record.headResends == 0) record.firstResend = now;
        record.lastResend = now;
        ++record.headResends;
        ++record.resends;
        record.queued = false;
        return number;
    }
    return std::nullopt;
}

size_t CSndTrackWindow::acknowledgeUpTo(SeqNo ackNumber) {
    const int32_t count = SeqOffset(base_, ackNumber);
    if (count <= 0 || count > inFlight_) return 0;
    for (size_t offset = 0; offset < std::min<size_t>(count, slots_.size()); ++offset) {
        if (slots_[offset].loss) --records_;
    }
    slots_.dropFront(count);
    base_ = ackNumber;
    inFlight_ -= count;
    return count;
}

bool CSndTrackWindow::applyAck(std::span<const SeqRange> received, Micros now) {
    int32_t lastMarked = -1;
    for (const SeqRange& range : received) {
        const int32_t first = SeqOffset(base_, range.first);
        const int32_t last = SeqOffset(base_, range.last);
        if (first < 0 || first > last) continue;
        if (last >= size_) return false;
        // The list is in increasing order; holding it to that keeps overlapping ranges from multiplying the work.
        for (int32_t offset = std::max(first, lastMarked + 1); offset <= last && offset < inFlight_; ++offset) {
            markReceivedAt(offset);
            lastMarked = offset;
        }
    }
    queueHolesUpTo(lastMarked, now);
    return true;
}

void CSndTrackWindow::markReceived(SeqNo number) {
    const int32_t offset = SeqOffset(base_, number);
    if (isInFlight(offset)) markReceivedAt(offset);
}

void CSndTrackWindow::collectResends(SeqRange range, size_t limit, Micros now) {
    const int32_t first = std::max(SeqOffset(base_, range.first), 0);
    const int32_t last = std::min(SeqOffset(base_, range.last), inFlight_ - 1);
    size_t queued = 0;
    for (int32_t offset = first; offset <= last && queued < limit; ++offset) {
        if (CLossRecord* record = resentRecordAt(offset); record && offset == 0) record->headResends = 1;
        if (queueIfDue(offset, now)) ++queued;
    }
}

void CSndTrackWindow::setResendTiming(Micros base, Micros step) {
    resendBase_ = base;
    resendStep_ = step;
}

bool CSndTrackWindow::isResendDue(const CLossRecord& record, Micros now) const {
    if (record.queued) return false;
    const Micros backoff = record.resends < kResendsWithoutBackoff ? 0 : resendStep_ * record.resends;
    if (record.lastResend < now && now - record.lastResend < resendBase_ + backoff) return false;
    const Micros since = record.resends < kResendsTimedFromFirst ? record.firstResend : record.lastResend;
    return now - since >= record.headResends * resendStep_ + resendStep_ / 2;
}

void CSndTrackWindow::markReceivedAt(int32_t offset) {
    Slot& slot = slots_.reach(offset);
    if (slot.loss) --records_;
    slot = {.received = true};
}

void CSndTrackWindow::queueHolesUpTo(int32_t lastOffset, Micros now) {
    bool headSeen = false;
    size_t queued = 0;
    for (int32_t offset = 0; offset <= lastOffset && queued < kMaxResendsPerReport; ++offset) {
        if (CLossRecord* record = resentRecordAt(offset); record && !std::exchange(headSeen, true)) {
            record->headResends = 1;
        }
        if (queueIfDue(offset, now)) ++queued;
    }
}

// The record of a packet that has been sent again and is not waiting for a further resend.
CLossRecord* CSndTrackWindow::resentRecordAt(int32_t offset) {
    std::optional<CLossRecord>& loss = slots_.reach(offset).loss;
    return loss && !loss->queued ? &*loss : nullptr;
}

bool CSndTrackWindow::queueIfDue(int32_t offset, Micros now) {
    Slot& slot = slots_.reach(offset);
    if (slot.received || (slot.loss && !isResendDue(*slot.loss, now))) return false;
    lossList_.pushBack(SeqAdd(base_, offset));
    if (!slot.loss) {
        slot.loss = CLossRecord{};
        ++records_;
    }
    slot.loss->queued = true;
    return true;
}

}  // namespace orx::udt
