// Up to ten fixed-size tables from a key to a record index, in the memory pool. No lock: each owner guards its table.
#pragma once

#include <cstdint>
#include <optional>
#include <type_traits>

#include "bytes.h"
#include "mid.h"

namespace orx {

enum class HashHandle : int32_t { kNone = -1 };

// The bytes of a key that has no padding.
template <class Key>
ByteView HASH_Key(const Key& key) {
    static_assert(std::has_unique_object_representations_v<Key>);
    return {reinterpret_cast<const uint8_t*>(&key), sizeof key};
}

// Announces one later HASH_Create with the same numbers. Estimate phase.
void HASH_Plan(uint32_t buckets, uint32_t capacity);

// A table with `buckets` rounded up to a power of two and room for `capacity` collisions. During start-up, from the
// tables phase on.
HashHandle HASH_Create(MID owner, uint32_t buckets, uint32_t capacity);

// A key that is already there is added again, behind the older entry. False after an assert line when full.
bool HASH_AddEntry(HashHandle table, ByteView key, uint32_t value);
// False after an assert line when no entry under this key's hash holds `value`.
bool HASH_DeleteEntry(HashHandle table, ByteView key, uint32_t value);
std::optional<uint32_t> HASH_FindEntry(HashHandle table, ByteView key);

// The sum of the key's 32-bit words, the last one padded with zeros.
uint32_t HASH_KeySum(ByteView key);

bool HASH_Init(int phase);

}  // namespace orx
