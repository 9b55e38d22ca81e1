// What the sender knows about each packet in flight, and the rules for when to send one again.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "udt/sequence.h"
#include "udt/sliding_array.h"
#include "udt/timer.h"

namespace orx::udt {

// The numbers waiting to be sent again, oldest report first. A number is on it at most once, so the window bounds it.
using CSndLossList = SlidingArray<SeqNo>;

// Made when a packet is first reported lost.
struct CLossRecord {
    bool queued = true;       // waits on the loss list
    int32_t headResends = 0;  // resends since it last was the first packet missing
    int32_t resends = 0;
    Micros firstResend = 0;
    Micros lastResend = 0;
};

// Covers the packets that have been sent and not yet acknowledged. Every range given to it is first cut down to
// those, so the peer's numbers decide neither its memory nor its work. Not thread-safe.
class CSndTrackWindow {
public:
    CSndTrackWindow(SeqNo base, int32_t size) : base_(base), size_(size) {}

    // The oldest unacknowledged number.
    SeqNo base() const { return base_; }
    // The last number sent.
    SeqNo current() const { return SeqAdd(base_, inFlight_ - 1); }
    int32_t inFlight() const { return inFlight_; }
    bool hasLossRecords() const { return records_ > 0; }
    bool hasQueuedResends() const { return !lossList_.empty(); }

    // Gives a new packet its number.
    SeqNo takeNewNumber() { return SeqAdd(base_, inFlight_++); }
    // The next number that still needs sending again; it counts as resent at `now`.
    std::optional<SeqNo> takeResend(Micros now);

    // Forgets the packets before `ackNumber` and returns how many they were: none unless all were in flight.
    size_t acknowledgeUpTo(SeqNo ackNumber);
    // Marks the ranges as received and queues the holes before them that are due. False when one lies beyond the
    // window.
    bool applyAck(std::span<const SeqRange> received, Micros now);
    void markReceived(SeqNo number);
    // Queues at most `limit` packets of `range` that are due.
    void collectResends(SeqRange range, size_t limit, Micros now);

    void setResendTiming(Micros base, Micros step);
    bool isResendDue(const CLossRecord& record, Micros now) const;

    static constexpr size_t kMaxResendsPerReport = 8192;

private:
    struct Slot {
        bool received = false;
        std::optional<CLossRecord> loss;
    };

    bool isInFlight(int32_t offset) const { return offset >= 0 && offset < inFlight_; }
    void markReceivedAt(int32_t offset);
    void queueHolesUpTo(int32_t lastOffset, Micros now);
    CLossRecord* resentRecordAt(int32_t offset);
    bool queueIfDue(int32_t offset, Micros now);

    SeqNo base_;
    int32_t size_;
    int32_t inFlight_ = 0;
    SlidingArray<Slot> slots_;  // from the base, as far as anything is known
    size_t records_ = 0;
    CSndLossList lossList_;
    Micros resendBase_ = 50'000;
    Micros resendStep_ = kMicrosPerSecond;
};

}  // namespace orx::udt
