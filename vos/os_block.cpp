#include "vos/os_block.h"

#include <algorithm>
#include <utility>

#include "vos/block_pool.h"
#include "vos/os_memory.h"
#include "vos/os_message.h"
#include "vos/os_root.h"
#include "vos/os_timer.h"

namespace orx {
namespace {

constexpr size_t kClassCount = kBlockPayloadBytes.size();
constexpr size_t kPoolCount = kBlockTypeCount * kClassCount;
constexpr size_t kCheckCount = kBlockTypeCount * MAX_MID_NUM;

constexpr Millis kCheckPeriodMs = 500;
constexpr uint32_t kBlocksPerCheck = 2000;
constexpr Ticks kAllocatedPatienceTicks = 30 * kTicksPerSecond;
constexpr Ticks kOccupiedPatienceTicks = 300 * kTicksPerSecond;

struct Check {
    BlockCheckFunction function;
    void* context;
};

struct Blocks {
    std::array<BlockPool, kPoolCount> pools;
    std::span<Check> checks;
    TimerNo checkTimer = TimerNo::kNone;
    size_t checkedPool = 0;
    uint32_t checkedNumber = 0;
};

PerRun<Blocks> blocks;

template <class Enum>
constexpr unsigned Number(Enum value) {
    return static_cast<unsigned>(value);
}

BlockPool& PoolOf(BlockType type, BlockClass sizeClass) {
    return blocks->pools[Number(type) * kClassCount + Number(sizeClass)];
}
BlockPool& PoolOf(const BLOCK& block) { return PoolOf(block.type, block.header.sizeClass); }

Check& CheckOf(BlockType type, MID mid) { return blocks->checks[Number(type) * MAX_MID_NUM + mid]; }

// Null after an assert line when `payload` is not a block's.
BLOCK* FindBlock(const void* payload, Where where = {}) {
    if (payload != nullptr && BLOCK::Of(payload).header.magic == kBlockMagic) return &BLOCK::Of(payload);
    VOS_Assert({kMidBlock, where});
    return nullptr;
}

// As FindBlock, and names the `operation` with what stands where the header should be.
BLOCK* FindBlockFor(const char* operation, const void* payload, Where where = {}) {
    BLOCK* block = FindBlock(payload, where);
    if (block != nullptr || payload == nullptr) return block;
    const BLOCK& foreign = BLOCK::Of(payload);
    const BLOCK_HEADER& header = foreign.header;
    VOS_Log(kMidBlock, "\r\n%s: type=%u, No=%u. state=%u, lstate=%u, mid=%u, %s:%u[%08x]. \r\n", operation,
            Number(foreign.type), header.number, Number(header.state), Number(header.lastOperation), header.owner,
            where.file, where.line, header.magic);
    return nullptr;
}

bool RefuseState(const BLOCK& block, Where where) {
    const BLOCK_HEADER& header = block.header;
    return VOS_Assert(kMidBlock, "\r\nBLOCK_SetOccupy: type=%u, No=%u. state=%u, lstate=%u, mid=%u:%s, %s:%u. \r\n",
                      Number(block.type), header.number, Number(header.state), Number(header.lastOperation),
                      header.owner, VOS_GetMidName(header.owner), where.file, where.line);
}

// BLOCK_Free leaves a block alone unless it is allocated, which counts as success; a free one is being freed twice.
// Under the pool's lock.
bool LeaveAlone(const BLOCK& block, Where where) {
    const BLOCK_HEADER& header = block.header;
    if (header.state == BlockState::kFree) {
        VOS_Assert({kMidBlock, where}, "\r\nBLOCK_Free: type=%u, No=%u. state=%u, lstate=%u, mid=%u, %s:%u. \r\n",
                   Number(block.type), header.number, Number(header.state), Number(header.lastOperation), header.owner,
                   where.file, where.line);
    }
    return true;
}

bool IsOccupiedBy(BLOCK& block, MID mid, uint32_t index) {
    const BLOCK_HEADER& header = block.header;
    if (header.state != BlockState::kOccupied || header.owner != mid) {
        return VOS_Assert(kMidBlock,
                          "mid =%u, alloc=%u\n"
                          "mid=%u type=%u pb=%p index=%u, state=%u release lock failure!!!\n",
                          mid, header.owner, mid, Number(block.type), block.Payload(), index, Number(header.state));
    }
    if (index != kAnyOccupyIndex && header.occupyIndex != index) {
        return VOS_Assert(kMidBlock, "mid=%u type=%u pb=%p index=[%u,%u], state=%u release lock failure!!!\n", mid,
                          Number(block.type), block.Payload(), index, header.occupyIndex, Number(header.state));
    }
    return true;
}

void* Allocate(MID mid, BlockType type, size_t size, bool controlledByUser, Where where) {
    if (mid >= MAX_MID_NUM || size == 0) {
        VOS_Assert(kMidBlock);
        return nullptr;
    }
    const bool mayUseSmallest = type != BlockType::kMessage || mid == kMidTimer;
    for (size_t sizeClass = mayUseSmallest ? 0 : 1; sizeClass < kClassCount; ++sizeClass) {
        if (kBlockPayloadBytes[sizeClass] < size) continue;
        BlockPool& pool = PoolOf(type, static_cast<BlockClass>(sizeClass));
        const LockGuard guard(pool.Lock());
        if (BLOCK* block = pool.Take(size)) {
            block->Stamp(BlockState::kAllocated, BlockOperation::kAllocate, mid, 0, where);
            block->header.controlledByUser = controlledByUser;
            return block->Payload();
        }
    }
    VOS_Assert(kMidBlock, "---->(2)[%s,%u,%u,%s,%u]", VOS_GetMidName(mid), Number(type), Number(size), where.file,
               where.line);
    return nullptr;
}

bool IsForgotten(BLOCK& block) {
    const BLOCK_HEADER& header = block.header;
    if (header.state == BlockState::kFree || header.controlledByUser) return false;

    const auto idle = static_cast<uint16_t>(VOS_Ticks() - header.tickStamp);
    if (header.state == BlockState::kAllocated) return idle >= kAllocatedPatienceTicks;
    if (idle < kOccupiedPatienceTicks) return false;

    const Check& check = CheckOf(block.type, header.owner);
    return check.function == nullptr || !check.function(check.context, block.Payload(), header.occupyIndex);
}

void ReportForgotten(BLOCK& block) {
    const BLOCK_HEADER& header = block.header;
    VOS_Assert(kMidBlock);
    if (block.type == BlockType::kAppCb && header.state == BlockState::kOccupied) {
        const auto function = reinterpret_cast<uintptr_t>(CheckOf(block.type, header.owner).function);
        VOS_Log(kMidBlock, "func:%08x, wMid:%d:%s", Number(function), header.owner, VOS_GetMidName(header.owner));
    }
    VOS_Log(kMidBlock, "\r\nBLOCK_TimingCheck: type=%u, size=%u, No=%u. state=%u, lstate=%u, mid=%u, %s:%u. \r\n",
            Number(block.type), Number(header.sizeClass), header.number, Number(header.state),
            Number(header.lastOperation), header.owner, "NULL", header.line);
    if (block.type == BlockType::kMessage) {
        const auto& message = *static_cast<const MSG_HEADER*>(block.Payload());
        VOS_Log(kMidBlock, "      message: FromMid=%s, ToMid=%s. \r\n", VOS_GetMidName(message.FromMid),
                VOS_GetMidName(message.ToMid));
    }
}

void CheckBlock(BlockPool& pool, uint32_t number) {
    const LockGuard guard(pool.Lock());
    BLOCK* block = pool.At(number);
    if (block == nullptr || !IsForgotten(*block)) return;
    ReportForgotten(*block);
    pool.GiveBack(*block, {});
}

template <class Visit>
bool ForEachReservation(Visit&& visit) {
    for (size_t type = 0; type < kBlockTypeCount; ++type) {
        for (size_t sizeClass = 0; sizeClass < kClassCount; ++sizeClass) {
            const uint32_t count = VOS_Config().blockCounts[type][sizeClass];
            if (!visit(static_cast<BlockType>(type), static_cast<BlockClass>(sizeClass), count)) return false;
        }
    }
    return true;
}

bool PlanPools() {
    MEM_Plan(kCheckCount * sizeof(Check));
    return ForEachReservation([](BlockType, BlockClass sizeClass, uint32_t count) {
        BlockPool::Plan(sizeClass, count);
        return true;
    });
}

bool CreatePools() {
    blocks->checks = MEM_AllocTable<Check>(kMidBlock, kCheckCount, "Block Check Function");
    return !blocks->checks.empty() && ForEachReservation([](BlockType type, BlockClass sizeClass, uint32_t count) {
        return PoolOf(type, sizeClass).Create(type, sizeClass, count);
    });
}

}  // namespace

bool BLOCK_Reserve(BlockType type, size_t size, uint32_t count) {
    const auto fitting = std::ranges::upper_bound(kBlockPayloadBytes, size + 4);
    if (fitting == kBlockPayloadBytes.end()) return VOS_Assert(kMidBlock);
    BLOCK_Reserve(type, static_cast<BlockClass>(fitting - kBlockPayloadBytes.begin()), count);
    return true;
}

void BLOCK_Reserve(BlockType type, BlockClass sizeClass, uint32_t count) {
    VOS_Config().blockCounts[Number(type)][Number(sizeClass)] += count;
}

void* BLOCK_Alloc(MID mid, BlockType type, size_t size, Where where) { return Allocate(mid, type, size, false, where); }

void* BLOCK_AllocControlled(MID mid, BlockType type, size_t size, Where where) {
    return Allocate(mid, type, size, true, where);
}

bool BLOCK_Free(void* payload, Where where) {
    BLOCK* block = FindBlock(payload, where);
    if (block == nullptr) return false;
    BlockPool& pool = PoolOf(*block);
    void (*finalizer)(void*) = nullptr;
    {
        // Of two frees that race, only one takes the finalizer.
        const LockGuard guard(pool.Lock());
        if (block->header.state != BlockState::kAllocated) return LeaveAlone(*block, where);
        finalizer = std::exchange(block->finalizer, nullptr);
        if (finalizer == nullptr) {
            pool.GiveBack(*block, where);
            return true;
        }
    }

    // Outside the lock: what the block owns may be other blocks.
    finalizer(payload);
    const LockGuard guard(pool.Lock());
    if (block->header.state != BlockState::kAllocated) return LeaveAlone(*block, where);
    pool.GiveBack(*block, where);
    return true;
}

bool BLOCK_SetOccupy(MID mid, void* payload, uint32_t index, Where where) {
    if (mid >= MAX_MID_NUM) return VOS_Assert(kMidBlock);
    BLOCK* block = FindBlock(payload, where);
    if (block == nullptr) return false;

    const LockGuard guard(PoolOf(*block).Lock());
    if (block->header.state == BlockState::kFree) return RefuseState(*block, where);
    block->Stamp(BlockState::kOccupied, BlockOperation::kOccupy, mid, index, where);
    return true;
}

bool BLOCK_ReleaseOccupy(MID mid, void* payload, uint32_t index, Where where) {
    BLOCK* block = FindBlock(payload, where);
    if (block == nullptr) return false;

    const LockGuard guard(PoolOf(*block).Lock());
    if (!IsOccupiedBy(*block, mid, index)) return false;
    block->Stamp(BlockState::kAllocated, BlockOperation::kRelease, MAX_MID_NUM, 0, where);
    return true;
}

bool Block_UnlockAndFree(MID mid, void* payload, uint32_t index, Where where) {
    const BLOCK* block = FindBlock(payload, where);
    if (block == nullptr) return false;
    if (block->header.state != BlockState::kOccupied) {
        return VOS_Assert(kMidBlock, "\nBlock_UnlockAndFree: state=%u, mid=%u\n", Number(block->header.state), mid);
    }
    return BLOCK_ReleaseOccupy(mid, payload, index, where) && BLOCK_Free(payload, where);
}

bool BLOCK_SetControlByUser(void* payload) {
    BLOCK* block = FindBlockFor("BLOCK_SetControlByUser", payload);
    if (block == nullptr) return false;

    const LockGuard guard(PoolOf(*block).Lock());
    block->header.controlledByUser = true;
    return true;
}

bool BLOCK_IsControlByUser(const void* payload) {
    const BLOCK* block = FindBlockFor("BLOCK_IsControlByUser", payload);
    return block != nullptr && block->header.controlledByUser;
}

bool BLOCK_SetAllocated(const void* payload) {
    const BLOCK* block = FindBlock(payload);
    return block != nullptr && (block->header.state == BlockState::kAllocated || RefuseState(*block, {}));
}

void BLOCK_SetFinalizer(void* payload, void (*finalizer)(void*)) { BLOCK::Of(payload).finalizer = finalizer; }

void BLOCK_SetCheckFunction(BlockType type, MID mid, BlockCheckFunction check, void* context) {
    CheckOf(type, mid) = {check, context};
}

void BLOCK_TimingCheck() {
    for (uint32_t step = 0; step < kBlocksPerCheck; ++step) {
        BlockPool& pool = blocks->pools[blocks->checkedPool];
        if (blocks->checkedNumber < pool.Usage().capacity) {
            CheckBlock(pool, blocks->checkedNumber++);
        } else {
            blocks->checkedPool = (blocks->checkedPool + 1) % kPoolCount;
            blocks->checkedNumber = 0;
        }
    }
}

BlockUsage BLOCK_GetUsage(BlockType type, BlockClass sizeClass) { return PoolOf(type, sizeClass).Usage(); }

uint32_t BLOCK_CountUsed(BlockType type) {
    uint32_t used = 0;
    for (size_t sizeClass = 0; sizeClass < kClassCount; ++sizeClass) {
        used += BLOCK_GetUsage(type, static_cast<BlockClass>(sizeClass)).used;
    }
    return used;
}

bool BLOCK_Init(int phase) {
    switch (phase) {
        case kPhaseCreate: blocks.Create(); return true;
        case kPhaseEstimate: return PlanPools();
        case kPhaseRuntime: return CreatePools();
        case kPhaseTables:
            blocks->checkTimer = TIMER_Create(kMidBlock, nullptr);
            return TIMER_Start(blocks->checkTimer, kCheckPeriodMs, TimerMode::kPeriodic);
        default: return true;
    }
}

bool BLOCK_OnMessage(MsgPtr& message) {
    if (message->FromMid != kMidTimer || message->Body<TimerMessage>().index != blocks->checkTimer) {
        return VOS_Assert(kMidBlock);
    }
    BLOCK_TimingCheck();
    return true;
}

}  // namespace orx
