// A chain starts in its bucket and goes on in the overflow area behind the buckets, so a lookup never looks at
// another bucket's entries and nothing is allocated for the four-byte keys on the packet path.
#include "common/hash.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <memory>

#include "vos/os_memory.h"
#include "vos/os_root.h"

namespace orx {
namespace {

constexpr size_t kTableCount = 10;

struct HASH_SLOT {
    HASH_SLOT* next = nullptr;
    std::unique_ptr<uint8_t[]> keyCopy;  // only where the hash does not tell the key
    uint32_t keyLength = 0;              // 0 in a free slot
    uint32_t hash = 0;
    uint32_t value = 0;

    bool IsFree() const { return keyLength == 0; }
    bool Holds(ByteView key, uint32_t keyHash) const {
        return hash == keyHash && keyLength == key.size() &&
               (!keyCopy || std::equal(key.begin(), key.end(), keyCopy.get()));
    }
};

struct HASH_TABLE {
    ~HASH_TABLE() { std::destroy(slots.begin(), slots.end()); }

    HASH_SLOT& Bucket(uint32_t hash) const { return slots[hash & (buckets - 1)]; }
    HASH_SLOT* FreeOverflowSlot() const {
        const auto overflow = slots.subspan(buckets);
        const auto free = std::ranges::find_if(overflow, &HASH_SLOT::IsFree);
        return free != overflow.end() ? &*free : nullptr;
    }

    uint32_t buckets = 0;
    std::span<HASH_SLOT> slots;
};

PerRun<std::array<HASH_TABLE, kTableCount>> tables;

size_t SlotCount(uint32_t buckets, uint32_t capacity) { return std::bit_ceil(buckets) + capacity; }

// Null after an assert line when the handle or the key is no good.
HASH_TABLE* FindTable(HashHandle handle, ByteView key) {
    const auto index = static_cast<size_t>(handle);
    if (index < kTableCount && !(*tables)[index].slots.empty() && !key.empty()) return &(*tables)[index];
    VOS_Assert(kMidHash);
    return nullptr;
}

bool HASH_Insert(const HASH_TABLE& table, uint32_t hash, ByteView key, uint32_t value) {
    HASH_SLOT entry{.keyLength = static_cast<uint32_t>(key.size()), .hash = hash, .value = value};
    if (key.size() > sizeof hash) {
        entry.keyCopy.reset(new (std::nothrow) uint8_t[key.size()]);
        if (!entry.keyCopy) return VOS_Assert(kMidHash);
        std::ranges::copy(key, entry.keyCopy.get());
    }

    HASH_SLOT* slot = &table.Bucket(hash);
    if (!slot->IsFree()) {
        while (slot->next != nullptr) slot = slot->next;
        slot = slot->next = table.FreeOverflowSlot();
        if (slot == nullptr) return VOS_Assert(kMidHash);
    }
    *slot = std::move(entry);
    return true;
}

bool HASH_Delete(const HASH_TABLE& table, uint32_t hash, uint32_t value) {
    HASH_SLOT* previous = nullptr;
    for (HASH_SLOT* slot = &table.Bucket(hash); slot != nullptr && !slot->IsFree();
         previous = std::exchange(slot, slot->next)) {
        if (slot->value != value) continue;
        if (previous != nullptr) previous->next = slot->next;
        // The successor of a bucket moves up into it.
        *slot = previous == nullptr && slot->next != nullptr ? std::exchange(*slot->next, {}) : HASH_SLOT{};
        return true;
    }
    return VOS_Assert(kMidHash);
}

}  // namespace

void HASH_Plan(uint32_t buckets, uint32_t capacity) { MEM_Plan(SlotCount(buckets, capacity) * sizeof(HASH_SLOT)); }

HashHandle HASH_Create(MID owner, uint32_t buckets, uint32_t capacity) {
    if (buckets == 0 || capacity == 0) {
        VOS_Assert(kMidHash);
        return HashHandle::kNone;
    }
    const auto table = std::ranges::find(*tables, 0U, &HASH_TABLE::buckets);
    if (table == tables->end()) return HashHandle::kNone;

    char description[80];
    std::snprintf(description, sizeof description, "Hash:%s [%d,%d]", VOS_GetMidName(owner), buckets, capacity);
    const size_t count = SlotCount(buckets, capacity);
    auto* slots = static_cast<HASH_SLOT*>(MEM_Alloc(owner, count * sizeof(HASH_SLOT), description));
    if (slots == nullptr) return HashHandle::kNone;

    std::uninitialized_value_construct_n(slots, count);
    table->buckets = std::bit_ceil(buckets);
    table->slots = {slots, count};
    return static_cast<HashHandle>(table - tables->begin());
}

bool HASH_AddEntry(HashHandle table, ByteView key, uint32_t value) {
    const HASH_TABLE* found = FindTable(table, key);
    return found != nullptr && HASH_Insert(*found, HASH_KeySum(key), key, value);
}

bool HASH_DeleteEntry(HashHandle table, ByteView key, uint32_t value) {
    const HASH_TABLE* found = FindTable(table, key);
    return found != nullptr && HASH_Delete(*found, HASH_KeySum(key), value);
}

std::optional<uint32_t> HASH_FindEntry(HashHandle table, ByteView key) {
    const HASH_TABLE* found = FindTable(table, key);
    if (found == nullptr) return std::nullopt;

    const uint32_t hash = HASH_KeySum(key);
    for (const HASH_SLOT* slot = &found->Bucket(hash); slot != nullptr; slot = slot->next) {
        if (slot->Holds(key, hash)) return slot->value;
    }
    return std::nullopt;
}

uint32_t HASH_KeySum(ByteView key) {
    uint32_t sum = 0;
    for (size_t index = 0; index < key.size(); ++index) sum += uint32_t{key[index]} << (index % 4 * 8);
    return sum;
}

bool HASH_Init(int phase) {
    if (phase == kPhaseCreate) tables.Create();
    return true;
}

}  // namespace orx
