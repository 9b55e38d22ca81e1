#pragma once

#include <cstdint>
#include <vector>

#include "udt/ack.h"
#include "udt/sequence.h"
#include "udt/sliding_array.h"

namespace orx::udt {

// Which packets have arrived beyond the ACK number. Offsets count from the ACK number. Not thread-safe.
class CRcvArrivalRing {
public:
    // Records an arrival and returns by how many packets the ACK number moves on: 0 unless `offset` is 0.
    size_t record(size_t offset);
    // The sender evidently does not know what has arrived, so the next ACK should tell it.
    void noteDuplicate() { gapUnreported_ = true; }

    // The runs of arrived packets, as many as one ACK of that format carries. The gap then counts as reported.
    std::vector<SeqRange> buildRanges(SeqNo ackNumber, AckFormat format);

    bool hasGap() const { return !arrived_.empty(); }
    bool gapUnreported() const { return gapUnreported_; }

private:
    SlidingArray<uint8_t> arrived_;  // ends with the highest arrival
    bool gapUnreported_ = false;
};

}  // namespace orx::udt
