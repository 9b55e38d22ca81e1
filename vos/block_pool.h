// One pool of equal blocks. Private to the block service.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>

#include "vos/os_block.h"
#include "vos/os_int.h"

namespace orx {

inline constexpr uint32_t kBlockMagic = 0x12345678;

// The values are printed in log lines.
enum class BlockState : uint8_t { kFree = 0, kAllocated = 1, kOccupied = 3 };
enum class BlockOperation : uint8_t { kNone = 0, kAllocate = 1, kOccupy = 3, kRelease = 4 };

// Written under the pool's lock; the block's holder may read it without.
struct BLOCK_HEADER {
    uint32_t magic;
    uint32_t number;
    BlockState state : 3;
    BlockOperation lastOperation : 3;
    bool controlledByUser : 1;
    BlockClass sizeClass;
    MID owner;
    uint16_t tickStamp;
    uint16_t line;
    uint32_t occupyIndex;
};

// What lies in front of a payload.
struct alignas(16) BLOCK {
    void (*finalizer)(void* payload);
    BlockType type;
    BLOCK_HEADER header;

    void* Payload() { return this + 1; }
    static BLOCK& Of(const void* payload) { return *(static_cast<BLOCK*>(const_cast<void*>(payload)) - 1); }

    // Records a change of state, which also restarts the pool check's patience.
    void Stamp(BlockState state, BlockOperation operation, MID owner, uint32_t occupyIndex, Where where);
};

// Hands out the block freed last, which is still in the cache, and touches a new one only when none is waiting:
// the memory in use follows the load, not the capacity.
class BlockPool {
public:
    static void Plan(BlockClass sizeClass, uint32_t capacity);
    bool Create(BlockType type, BlockClass sizeClass, uint32_t capacity);

    LOCK_NO Lock() const { return lock_; }
    BlockUsage Usage() const { return {capacity_, used_.load(std::memory_order_relaxed)}; }

    // The rest is called under Lock().

    // Null when all are out. Only `size` bytes of the payload become accessible under AddressSanitizer.
    BLOCK* Take(size_t size);
    void GiveBack(BLOCK& block, Where where);

    // Null for a block that has never been handed out.
    BLOCK* At(uint32_t number) const { return number < touched_ ? Address(number) : nullptr; }

private:
    static size_t Stride(BlockClass sizeClass) { return sizeof(BLOCK) + BLOCK_PayloadBytes(sizeClass); }
    BLOCK* Address(uint32_t number) const { return reinterpret_cast<BLOCK*>(data_ + number * Stride(sizeClass_)); }

    BlockType type_{};
    BlockClass sizeClass_{};
    uint32_t capacity_ = 0;
    LOCK_NO lock_ = LOCK_NO::kNone;
    std::byte* data_ = nullptr;
    std::span<uint32_t> freed_;  // a stack of touched_ - used_ block numbers
    uint32_t touched_ = 0;
    std::atomic<uint32_t> used_ = 0;
};

}  // namespace orx
