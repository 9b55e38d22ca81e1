// Arithmetic of the 31-bit sequence numbers, which wrap to 0.
#pragma once

#include <cstdint>

namespace orx::udt {

using SeqNo = int32_t;

inline constexpr SeqNo kMaxSeqNo = 0x7FFFFFFF;
// Two numbers this far apart lie on different sides of the wrap.
inline constexpr int32_t kSeqWrapDistance = 0x3FFFFFFF;

// Drops bit 31, which the wire uses for marks.
constexpr SeqNo ToSeqNo(uint32_t word) { return static_cast<SeqNo>(word & uint32_t{kMaxSeqNo}); }

constexpr SeqNo SeqAdd(SeqNo s, int32_t count) {
    return ToSeqNo(static_cast<uint32_t>(s) + static_cast<uint32_t>(count));
}
constexpr SeqNo SeqNext(SeqNo s) { return SeqAdd(s, 1); }
constexpr SeqNo SeqPrevious(SeqNo s) { return SeqAdd(s, -1); }

// The distance from a to b; negative when b is earlier.
constexpr int32_t SeqOffset(SeqNo a, SeqNo b) {
    const int32_t distance = b - a;
    if (distance >= kSeqWrapDistance) return distance - kMaxSeqNo - 1;
    if (distance <= -kSeqWrapDistance) return distance + kMaxSeqNo + 1;
    return distance;
}

// Negative when a is earlier than b, positive when it is later.
constexpr int32_t SeqCompare(SeqNo a, SeqNo b) {
    const int32_t distance = a - b;
    return distance < kSeqWrapDistance && distance > -kSeqWrapDistance ? distance : -distance;
}

// How many numbers lie from a to b inclusive.
constexpr int64_t SeqLength(SeqNo a, SeqNo b) { return int64_t{SeqAdd(b, -a)} + 1; }

// Both ends are included.
struct SeqRange {
    SeqNo first = 0;
    SeqNo last = 0;

    bool isSingle() const { return first == last; }
    bool operator==(const SeqRange&) const = default;
};

// A packet whose number is a multiple of this leaves back to back with the next one, so that the receiver can measure
// the link's capacity by their gap.
inline constexpr SeqNo kProbeSpacing = 16;
constexpr bool StartsProbePair(SeqNo s) { return s % kProbeSpacing == 0; }

}  // namespace orx::udt
