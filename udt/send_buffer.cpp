#include "udt/send_buffer.h"

#include <algorithm>
#include <bit>

namespace orx::udt {
namespace {

constexpr uint32_t kFirstOfMessage = 1U << 31;
constexpr uint32_t kLastOfMessage = 1U << 30;
constexpr size_t kAreasAlwaysKept = 8;
constexpr Micros kShrinkAfter = 30 * kMicrosPerSecond;

}  // namespace

void CSndBuffer::add(ByteView message, Micros now) {
    const size_t count = (message.size() + blockSize_ - 1) / blockSize_;
    while (freeBlocks_.size() <= count) grow();
    blocks_.reserve(used() + count);

    for (size_t i = 0; i < count; ++i) {
        const ByteView piece = message.subspan(i * blockSize_, std::min(blockSize_, message.size() - i * blockSize_));
        const MutableBytes bytes(freeBlocks_.back(), piece.size());
        freeBlocks_.pop_back();
        std::ranges::copy(piece, bytes.begin());
        const uint32_t boundaries = (i == 0 ? kFirstOfMessage : 0) | (i + 1 == count ? kLastOfMessage : 0);
        blocks_.pushBack({bytes, nextMessageNumber_ | boundaries});
    }
    nextMessageNumber_ = NextMessageNumber(nextMessageNumber_);
    if (isLarge() && used() >= allocatedBlocks() / 2) lastHeavyUse_ = now;
}

void CSndBuffer::acknowledge(size_t count, Micros now) {
    for (size_t i = 0; i < count; ++i) freeBlocks_.push_back(blocks_[i].bytes.data());
    blocks_.dropFront(count);

    if (empty() && isLarge() && now - lastHeavyUse_ > kShrinkAfter) {
        blocks_ = {};
        areas_.clear();
        freeBlocks_ = std::vector<uint8_t*>();
    }
}

void CSndBuffer::grow() {
    // With room for every block, giving one back cannot fail.
    freeBlocks_.reserve(std::bit_ceil(allocatedBlocks() + kBlocksPerArea));
    areas_.push_back(std::make_unique_for_overwrite<uint8_t[]>(kBlocksPerArea * blockSize_));
    for (size_t i = 0; i < kBlocksPerArea; ++i) freeBlocks_.push_back(areas_.back().get() + i * blockSize_);
}

bool CSndBuffer::isLarge() const { return areas_.size() > kAreasAlwaysKept; }

}  // namespace orx::udt
