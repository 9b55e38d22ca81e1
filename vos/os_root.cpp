#include "vos/os_root.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "capacity.h"
#include "vos/os_clock.h"
#include "vos/os_int.h"
#include "vos/os_memory.h"
#include "vos/os_message.h"
#include "vos/os_task.h"
#include "vos/os_timer.h"

namespace orx {
namespace {

constexpr uint32_t kScaledQuota = kSessionCapacity * 6 / 10;

struct CleanUp {
    void (*function)(void*);
    void* object;
};

VOS_CONFIG config;
std::array<MODULE_ENTRY, MAX_MID_NUM> modules;

// Fixed in size, so that registering a clean-up cannot fail when memory is short.
std::array<CleanUp, 128> cleanUps;
size_t cleanUpCount = 0;

bool SAFE_OnMessage(MsgPtr& message) { return message->ToMid == kMidSafe || VOS_Assert(kMidSafe); }

// Creating a thread, an event or a container throws when the system has no more to give.
bool RunPhase(MID mid, int phase) {
    try {
        return modules[mid].onPhase(phase);
    } catch (const std::exception&) {
        return VOS_Assert(mid);
    }
}

}  // namespace

VOS_CONFIG& VOS_Config() { return config; }

void VOS_SetDefaultConfig() {
    config = {
        .relativeTimers = 100,
        .allocateZeroed = [](size_t bytes) { return std::calloc(1, bytes); },
        .release = [](void* memory) { std::free(memory); },
    };
    modules = {};
    for (unsigned mid = 0; mid < MAX_MID_NUM; ++mid)
        std::snprintf(modules[mid].name, sizeof modules[mid].name, "%03u", mid);
}

bool VOS_RegisterModule(MID mid, PhaseFunction onPhase, MessageHandler onMessage, uint32_t quota) {
    if (mid >= MAX_MID_NUM) return VOS_Assert(kMidSystem);
    modules[mid].quota = quota;
    modules[mid].onPhase = onPhase;
    modules[mid].onMessage = onMessage;
    return true;
}

bool VOS_RegisterScaledModule(MID mid, PhaseFunction onPhase, MessageHandler onMessage) {
    return VOS_RegisterModule(mid, onPhase, onMessage, kScaledQuota);
}

bool VOS_RegisterSystemModules() {
    return VOS_RegisterModule(kMidSystem, SYS_Init, nullptr) && VOS_RegisterModule(kMidTask, TASK_Init, nullptr) &&
           VOS_RegisterModule(kMidMemory, MEM_Init, nullptr) && VOS_RegisterModule(kMidPrint, nullptr, nullptr) &&
           VOS_RegisterModule(kMidAssert, ASSERT_Init, nullptr) &&
           VOS_RegisterModule(kMidBlock, BLOCK_Init, BLOCK_OnMessage) &&
           VOS_RegisterModule(kMidMessage, MSG_Init, MSG_OnMessage) &&
           VOS_RegisterModule(kMidTimer, TIMER_Init, nullptr) && VOS_RegisterModule(kMidSafe, nullptr, SAFE_OnMessage);
}

void VOS_SetModuleQuota(MID mid, uint32_t quota) { modules.at(mid).quota = quota; }

void VOS_SetModuleName(MID mid, const char* name) {
    constexpr int kLongestName = 28;
    char full[64];
    std::snprintf(full, sizeof full, "%.*s<%03d>", kLongestName, name, mid);
    auto& field = modules.at(mid).name;
    field[std::string_view(full).copy(field, sizeof field - 1)] = '\0';
}

void VOS_SetSystemModuleNames() {
    uint16_t mid = kMidSystem;
    for (const char* name :
         {"system", "task", "memory", "print", "assert", "block", "message", "timer", "system", "safe"}) {
        VOS_SetModuleName(MID{mid++}, name);
    }
}

const MODULE_ENTRY& VOS_GetModule(MID mid) { return modules[mid]; }

const char* VOS_GetMidName(MID mid) {
    if (mid < MAX_MID_NUM) return modules[mid].name;
    thread_local char unknown[24];
    std::snprintf(unknown, sizeof unknown, "no-defined<%u>", mid);
    return unknown;
}

bool VOS_SystemInit() {
    VOS_Log(kMidSystem, "\r\nSystem main initial......\r\n");
    for (int phase = 0; phase < kPhaseCount; ++phase) {
        for (uint16_t mid = 0; mid < MAX_MID_NUM; ++mid) {
            if (modules[mid].onPhase == nullptr) continue;
            VOS_Log(kMidSystem, ".");
            if (RunPhase(MID{mid}, phase)) continue;
            VOS_Log(kMidSystem, "\r\n MID:%s Phase %u init fail!\r\n", modules[mid].name, phase);
            return false;
        }
    }
    VOS_Log(kMidSystem, "\r\nSystem create mutex......\n");
    return true;
}

std::mutex& VOS_SystemMutex() {
    static std::mutex mutex;
    return mutex;
}

void VOS_Teardown() {
    TASK_StopAll();
    // What a message owns may need its module in order to be released.
    MSG_DropQueued();
    while (cleanUpCount > 0) {
        const CleanUp cleanUp = cleanUps[--cleanUpCount];
        cleanUp.function(cleanUp.object);
    }
    MEM_ReleasePool();
}

void VOS_AtTeardown(void (*cleanUp)(void*), void* object) { cleanUps.at(cleanUpCount++) = {cleanUp, object}; }

}  // namespace orx
