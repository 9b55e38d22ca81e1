// Control blocks: fixed pools, sized at start-up, from which messages and module records come.
//
// There are five types with five size classes each; a request takes the smallest class that fits and has a block left.
// Modules hold blocks through BlockPtr. A block held by a bare pointer is watched by the pool check, which takes it
// back once it looks forgotten. Everything but the reservations may be called from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "mid.h"
#include "vos/os_print.h"

namespace orx {

enum class BlockType : uint8_t {
    kMessage,
    kAppCb,
    kSmallRecord,   // next hops, configured routes, destination blocks
    kConnection,    // QVTP connections
    kQueueElement,  // queue elements, comm transaction copies
};
inline constexpr size_t kBlockTypeCount = 5;

// A size class, named by its payload.
enum class BlockClass : uint8_t { k64, k256, k1552, k4096, k16384 };
inline constexpr std::array<size_t, 5> kBlockPayloadBytes = {64, 256, 1552, 4096, 16384};

constexpr size_t BLOCK_PayloadBytes(BlockClass sizeClass) { return kBlockPayloadBytes[static_cast<size_t>(sizeClass)]; }

using BlockCounts = std::array<std::array<uint32_t, kBlockPayloadBytes.size()>, kBlockTypeCount>;

// Adds `count` blocks to the first class whose payload exceeds `size` + 4. Up to the reserve phase.
bool BLOCK_Reserve(BlockType type, size_t size, uint32_t count);
void BLOCK_Reserve(BlockType type, BlockClass sizeClass, uint32_t count);

// Uninitialised payload, aligned to 16 bytes; null after an assert line when every fitting class is empty.
void* BLOCK_Alloc(MID mid, BlockType type, size_t size, Where where = {});

// As BLOCK_Alloc, with the block already marked as by BLOCK_SetControlByUser.
void* BLOCK_AllocControlled(MID mid, BlockType type, size_t size, Where where = {});

// A block that is free or occupied is left alone, which counts as success; a free one is reported as freed twice.
bool BLOCK_Free(void* payload, Where where = {});

// Files the block under `mid` and `index`, as the pool check will name it to the owner's check function.
bool BLOCK_SetOccupy(MID mid, void* payload, uint32_t index, Where where = {});
bool BLOCK_ReleaseOccupy(MID mid, void* payload, uint32_t index, Where where = {});

// Release and free in one step.
inline constexpr uint32_t kAnyOccupyIndex = UINT32_MAX;
bool Block_UnlockAndFree(MID mid, void* payload, uint32_t index, Where where = {});

// Marks a block that its holder is sure to free: the pool check never takes it.
bool BLOCK_SetControlByUser(void* payload);
bool BLOCK_IsControlByUser(const void* payload);

// Whether the block is allocated and not occupied, as a message in the ring must be; asserts if not.
bool BLOCK_SetAllocated(const void* payload);

// Has `finalizer(payload)` called when the block is freed. For the block's holder.
void BLOCK_SetFinalizer(void* payload, void (*finalizer)(void* payload));

// Asked on the dispatcher about a block occupied and unchanged for 300 s: is it still in use?
using BlockCheckFunction = bool (*)(void* context, const void* payload, uint32_t index);
// From the tables phase on, during start-up.
void BLOCK_SetCheckFunction(BlockType type, MID mid, BlockCheckFunction check, void* context = nullptr);

// One instalment of the pool check. Dispatcher, every 500 ms.
void BLOCK_TimingCheck();

struct BlockUsage {
    uint32_t capacity = 0;
    uint32_t used = 0;

    uint32_t Free() const { return capacity - used; }
};
// Read without a lock, so only a hint while other threads run.
BlockUsage BLOCK_GetUsage(BlockType type, BlockClass sizeClass);
// Over all classes of the type.
uint32_t BLOCK_CountUsed(BlockType type);

struct BlockDeleter {
    template <class T>
    void operator()(T* object) const {
        object->~T();
        BLOCK_Free(object);
    }
};

// Sole ownership of an object that lives in a block.
template <class T>
using BlockPtr = std::unique_ptr<T, BlockDeleter>;

// A value-initialised T in a block of the class that was reserved for it; null after an assert line.
template <class T, BlockClass kClass>
BlockPtr<T> BLOCK_New(MidAt owner, BlockType type) {
    static_assert(sizeof(T) <= BLOCK_PayloadBytes(kClass), "the record has outgrown its block class");
    void* payload = BLOCK_AllocControlled(owner.mid, type, BLOCK_PayloadBytes(kClass), owner.where);
    return BlockPtr<T>(payload != nullptr ? new (payload) T() : nullptr);
}

struct MSG;
bool BLOCK_Init(int phase);
bool BLOCK_OnMessage(BlockPtr<MSG>& message);

}  // namespace orx
