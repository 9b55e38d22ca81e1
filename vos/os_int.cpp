#include "vos/os_int.h"

#include <atomic>
#include <mutex>

#include "vos/os_memory.h"
#include "vos/os_root.h"
#include "vos/spinning_mutex.h"

namespace orx {
namespace {

using Mutex = SpinningMutex<std::recursive_mutex>;

constexpr uint32_t kLockCapacity = MAX_MID_NUM + 537;

// Two cache lines each, so that no two locks share one however the table is aligned.
struct Slot {
    Mutex mutex;
    std::byte spacing[128 - sizeof(Mutex)];
};

struct LockTable {
    ~LockTable() { std::destroy_n(slots, created.load()); }

    Slot* slots = nullptr;
    std::atomic<uint32_t> created = 0;
    std::mutex creation;
};

PerRun<LockTable> table;

Mutex* FindMutex(LOCK_NO lock) {
    const auto index = static_cast<uint32_t>(lock);
    return lock != LOCK_NO::kNone && table && index < table->created ? &table->slots[index].mutex : nullptr;
}

}  // namespace

LOCK_NO INT_CreateLock() {
    const std::lock_guard guard(table->creation);
    if (table->slots == nullptr || table->created == kLockCapacity) {
        VOS_Assert(kMidTask);
        return LOCK_NO::kNone;
    }
    new (&table->slots[table->created]) Slot;
    return static_cast<LOCK_NO>(table->created++);
}

void INT_Lock(LOCK_NO lock) {
    if (Mutex* mutex = FindMutex(lock)) mutex->lock();
}

void INT_Unlock(LOCK_NO lock) {
    if (Mutex* mutex = FindMutex(lock)) mutex->unlock();
}

bool TASK_Init(int phase) {
    switch (phase) {
        case kPhaseCreate: table.Create(); return true;
        case kPhaseEstimate: MEM_Plan(kLockCapacity * sizeof(Slot)); return true;
        case kPhaseRuntime:
            table->slots = static_cast<Slot*>(MEM_Alloc(kMidTask, kLockCapacity * sizeof(Slot), "VOS task int"));
            return table->slots != nullptr;
        default: return true;
    }
}

}  // namespace orx
