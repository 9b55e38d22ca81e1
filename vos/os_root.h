// The module table, start-up in twelve phases, and teardown.
//
// A run goes: VOS_SetDefaultConfig, registration, VOS_SystemInit, VOS_MainLoop (os_message.h), VOS_Teardown. Nothing
// survives the teardown, so another run may follow.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>
#include <utility>

#include "mid.h"
#include "vos/os_block.h"

namespace orx {

// Every module's phase function is called with each of these in turn, in MID order within a phase.
enum InitPhase : int {
    kPhaseCreate = 0,       // module state; comm transaction quotas
    kPhaseReserve = 1,      // blocks and timers are reserved
    kPhaseEstimate = 2,     // tables are announced to the memory plan
    kPhasePool = 3,         // the memory pool is allocated
    kPhaseRuntime = 4,      // the runtime's own tables; from the next phase on all its services work
    kPhaseTables = 5,       // first module tables
    kPhaseModules = 8,      // module tables, locks and timers
    kPhaseLateModules = 9,  // the same for the modules that build on those
    kPhaseControl = 10,     // the control plane
    kPhaseThreads = 11,
    kPhaseCount = 12,
};

struct MSG;
using MsgPtr = BlockPtr<MSG>;

using PhaseFunction = bool (*)(int phase);

// Runs on the dispatcher. The message is freed afterwards unless the handler keeps it by moving from `message`.
using MessageHandler = bool (*)(MsgPtr& message);

struct MODULE_ENTRY {
    uint32_t quota = 0;  // share of the message ring
    PhaseFunction onPhase = nullptr;
    MessageHandler onMessage = nullptr;
    char name[32] = {};
};

inline constexpr uint32_t kRuntimeQuota = 128;
inline constexpr uint32_t kApplicationQuota = 256;

struct VOS_CONFIG {
    uint32_t relativeTimers = 0;    // reservations add to it
    uint64_t clockStartMillis = 0;  // what the runtime's clocks read at first
    BlockCounts blockCounts = {};   // reservations add to them
    void* (*allocateZeroed)(size_t bytes) = nullptr;
    void (*release)(void* memory) = nullptr;
};

// Set before VOS_SystemInit; fixed from the estimate phase on.
VOS_CONFIG& VOS_Config();

// Begins a run: default configuration, empty module table.
void VOS_SetDefaultConfig();

// Registration happens before VOS_SystemInit, on the same thread. Either function may be null.
bool VOS_RegisterModule(MID mid, PhaseFunction onPhase, MessageHandler onMessage, uint32_t quota = kRuntimeQuota);
// For the modules on the packet path, whose share of the ring grows with the session capacity.
bool VOS_RegisterScaledModule(MID mid, PhaseFunction onPhase, MessageHandler onMessage);
bool VOS_RegisterSystemModules();
void VOS_SetModuleQuota(MID mid, uint32_t quota);
void VOS_SetModuleName(MID mid, const char* name);
void VOS_SetSystemModuleNames();

// Any thread. `mid` is below MAX_MID_NUM.
const MODULE_ENTRY& VOS_GetModule(MID mid);
// Any thread, any value. The text for an id outside the table lasts until this thread's next such call.
const char* VOS_GetMidName(MID mid);

// Runs the phases and stops at the first failure. Either way VOS_Teardown ends the run.
bool VOS_SystemInit();

// Held by the thread that starts, dispatches or tears down the runtime, for as long as it does.
std::mutex& VOS_SystemMutex();

// Stops and joins every task thread, destroys all per-run state, newest first, and frees the memory pool.
// The dispatcher has ended or never began, and no thread of the host is inside the runtime.
void VOS_Teardown();

// Has VOS_Teardown call `cleanUp(object)` after the threads have ended. Start-up or the dispatcher.
void VOS_AtTeardown(void (*cleanUp)(void* object), void* object);

// A module's state, alive from Create (in an init phase) to the teardown. Declared at namespace scope, it needs no
// code at load or unload time. T's destructor may give back blocks, timers and sockets, but calls no other module.
template <class T>
class PerRun {
public:
    template <class... Args>
    T& Create(Args&&... args) {
        object_ = new (storage_) T(std::forward<Args>(args)...);
        VOS_AtTeardown([](void* self) { static_cast<PerRun*>(self)->Destroy(); }, this);
        return *object_;
    }

    explicit operator bool() const { return object_ != nullptr; }
    T* operator->() const { return object_; }
    T& operator*() const { return *object_; }

private:
    void Destroy() {
        object_->~T();
        object_ = nullptr;
    }

    T* object_ = nullptr;
    alignas(T) std::byte storage_[sizeof(T)] = {};
};

}  // namespace orx
