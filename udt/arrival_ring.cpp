#include "udt/arrival_ring.h"

#include <algorithm>

namespace orx::udt {

size_t CRcvArrivalRing::record(size_t offset) {
    if (offset > 0) {
        arrived_.reach(offset) = true;
        gapUnreported_ = true;
        return 0;
    }
    size_t inOrder = 1;
    while (inOrder < arrived_.size() && arrived_[inOrder]) ++inOrder;
    arrived_.dropFront(inOrder);
    if (!hasGap()) gapUnreported_ = false;
    return inOrder;
}

std::vector<SeqRange> CRcvArrivalRing::buildRanges(SeqNo ackNumber, AckFormat format) {
    gapUnreported_ = false;
    const bool compact = format == AckFormat::kCompact;
    const size_t entryLimit = compact ? kCompactListEntries : kFullListEntries;
    const size_t end = compact ? std::min(arrived_.size(), kMaxCompactOffset + 1) : arrived_.size();
    const auto numberAt = [&](size_t offset) { return SeqAdd(ackNumber, static_cast<int32_t>(offset)); };

    std::vector<SeqRange> ranges;
    size_t entries = 0;
    for (size_t offset = 1; offset < end && entries < entryLimit; ++offset) {
        if (!arrived_[offset]) continue;
        const size_t first = offset;
        while (offset + 1 < end && arrived_[offset + 1]) ++offset;
        ranges.push_back({numberAt(first), numberAt(offset)});
        entries += ranges.back().isSingle() ? 1 : 2;
    }
    return ranges;
}

}  // namespace orx::udt
