/*
 * Remembers a peer's starting values under the sum of its address words. Peers whose sums agree
 * share one slot, so a lookup also compares family and address and treats a mismatch as absent.
 */
#include "udt/info_cache.h"

#include <numeric>

namespace orx::udt {

uint32_t CInfoBlock::getKey() const { return std::accumulate(address.begin(), address.end(), uint32_t{0}); }

std::optional<CInfoBlock> CCache::lookup(const CInfoBlock& peer) const {
    const std::lock_guard guard(mutex_);
    const auto found = entries_.find(peer.getKey());
    if (found == entries_.end() || found->second != peer) return std::nullopt;
    return found->second;
}

void CCache::store(const CInfoBlock& block) {
    const std::lock_guard guard(mutex_);
    if (entries_.size() < kMaxEntries || entries_.contains(block.getKey())) entries_[block.getKey()] = block;
}

}  // namespace orx::udt
