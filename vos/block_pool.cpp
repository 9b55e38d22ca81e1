#include "vos/block_pool.h"

#include <cstdio>

#if __has_include(<sanitizer/asan_interface.h>)
#include <sanitizer/asan_interface.h>
#else
#define ASAN_POISON_MEMORY_REGION(address, size) ((void)(address), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(address, size) ((void)(address), (void)(size))
#endif

#include "vos/os_clock.h"
#include "vos/os_memory.h"

namespace orx {

static_assert(sizeof(BLOCK_HEADER) == 20 && sizeof(BLOCK) == 32);

void BLOCK::Stamp(BlockState state, BlockOperation operation, MID owner, uint32_t occupyIndex, Where where) {
    header.state = state;
    header.lastOperation = operation;
    header.owner = owner;
    header.occupyIndex = occupyIndex;
    header.tickStamp = static_cast<uint16_t>(VOS_Ticks());
    header.line = static_cast<uint16_t>(where.line);
}

void BlockPool::Plan(BlockClass sizeClass, uint32_t capacity) {
    if (capacity == 0) return;
    MEM_Plan(capacity * sizeof(uint32_t));
    MEM_Plan(capacity * Stride(sizeClass));
}

bool BlockPool::Create(BlockType type, BlockClass sizeClass, uint32_t capacity) {
    if (capacity == 0) return true;
    char description[64];
    std::snprintf(description, sizeof description, "Block Data[%u,%u]<%u,%u>", static_cast<unsigned>(type),
                  static_cast<unsigned>(sizeClass), capacity, static_cast<unsigned>(Stride(sizeClass)));
    lock_ = INT_CreateLock();
    freed_ = MEM_AllocTable<uint32_t>(kMidBlock, capacity, "Block Control");
    data_ = static_cast<std::byte*>(MEM_Alloc(kMidBlock, capacity * Stride(sizeClass), description));
    if (lock_ == LOCK_NO::kNone || freed_.empty() || data_ == nullptr) return false;

    type_ = type;
    sizeClass_ = sizeClass;
    capacity_ = capacity;
    return true;
}

BLOCK* BlockPool::Take(size_t size) {
    const uint32_t used = Usage().used;
    if (used == capacity_) return nullptr;

    const uint32_t waiting = touched_ - used;
    const uint32_t number = waiting > 0 ? freed_[waiting - 1] : touched_++;
    used_.store(used + 1, std::memory_order_relaxed);

    BLOCK* block = Address(number);
    *block = {.type = type_, .header = {.magic = kBlockMagic, .number = number, .sizeClass = sizeClass_}};
    ASAN_POISON_MEMORY_REGION(block->Payload(), BLOCK_PayloadBytes(sizeClass_));
    ASAN_UNPOISON_MEMORY_REGION(block->Payload(), size);
    return block;
}

void BlockPool::GiveBack(BLOCK& block, Where where) {
    ASAN_POISON_MEMORY_REGION(block.Payload(), BLOCK_PayloadBytes(sizeClass_));
    block.Stamp(BlockState::kFree, BlockOperation::kNone, MAX_MID_NUM, 0, where);
    block.header.controlledByUser = false;

    const uint32_t used = Usage().used;
    freed_[touched_ - used] = block.header.number;
    used_.store(used - 1, std::memory_order_relaxed);
}

}  // namespace orx
