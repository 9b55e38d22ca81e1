/*
 * Stores packets by their distance from the first unread one and hands out their bytes in order.
 * Reading frees a packet once its last byte is copied.
 */
#include "udt/receive_buffer.h"

#include <algorithm>

namespace orx::udt {

bool CRcvBuffer::addData(UnitPtr& unit, size_t offset) {
    // With 3 readable packets, offset 2 means place 5.
    UnitPtr& place = units_.reach(readable_ + offset);
    if (place) return false;
    place = std::move(unit);
    return true;
}

size_t CRcvBuffer::read(MutableBytes destination) {
    size_t copied = 0;
    while (hasData() && copied < destination.size()) copied += readOnePacket(destination.subspan(copied));
    return copied;
}

size_t CRcvBuffer::readOnePacket(MutableBytes destination) {
    if (!hasData()) return 0;
    // A reference, so the unit itself remembers how far a partial read came.
    ByteView& unread = units_[0]->unread;
    const size_t count = std::min(unread.size(), destination.size());
    std::copy_n(unread.begin(), count, destination.begin());
    unread = unread.subspan(count);
    if (unread.empty()) {
        units_.dropFront(1);
        --readable_;
    }
    return count;
}

}  // namespace orx::udt
