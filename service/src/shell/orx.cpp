// The life-cycle exports.
//
// Whoever holds the system mutex owns the runtime: appX_Init while it builds it, APP_Run while it dispatches and
// tears down. appX_Exit asks the dispatcher to stop and then waits for the mutex; if it finds the runtime still
// there, no dispatcher ever came, and it does the teardown itself.
#include "orx.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>
#include <thread>

#include "cloud/cs.h"
#include "cloud/devmon.h"
#include "cloud/httpc.h"
#include "common/installation.h"
#include "common/node.h"
#include "platform/clock.h"
#include "platform/socket.h"
#include "shell/base_init.h"
#include "shell/host_gate.h"
#include "tunnel/host_config.h"
#include "tunnel/qproxy.h"
#include "vos/os_message.h"
#include "vos/os_watchdog.h"

using namespace orx;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kNoSockets = 10000;
constexpr auto kExitLimit = 5s;
constexpr auto kFarewellLimit = 2s;

std::atomic<bool> runtimeExists;  // changed under the system mutex
std::atomic<bool> awaitingExit;
std::atomic<bool> dispatching;

template <class Condition>
bool WaitUntil(Clock::time_point deadline, Condition&& holds) {
    while (!holds()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// No exception may reach the host; these come from a system that is out of memory, threads or handles.
template <class Step>
bool Attempt(Step&& step, Where where = {}) {
    try {
        step();
        return true;
    } catch (const std::exception&) {
        return VOS_Assert({kMidSystem, where});
    }
}

bool BuildRuntime() {
    NODE_Reset(platform::WallSeconds());
    VOS_Log(kMidSystem, "\r\nlocal timestamp=%u\r\n", NODE_SessionTimestamp());
    if (!INSTALLATION_Load() || !APP_BaseInit()) return false;
    VOS_SetPrintSwitch(kMidTask, false);
    VOS_SetPrintSwitch(kMidFifoQueue, false);
    return true;
}

// Under the system mutex.
void TearDown() {
    SHELL_LeaveStarted();
    awaitingExit = false;
    WaitUntil(Clock::time_point::max(), [] { return HostVisit::Count() == 0; });
    VOS_Teardown();
    platform::StopNetworking();
    runtimeExists = false;
}

// The farewells travel through the dispatcher and the transports, so they go before any of those is stopped.
void SayFarewell(bool mayWait) {
    // An appX_Stop on another thread may not have posted its requests yet.
    if (mayWait) WaitUntil(Clock::now() + 500ms, [] { return HostVisit::Count() == 1; });
    CS_UpnpDeletePortMappings();
    DEV_MON_Stop();
    if (mayWait && !HTTPC_WaitForFarewells(kFarewellLimit)) {
        VOS_Log(kMidSystem, "\r\nFarewells unanswered after %lld s\r\n",
                static_cast<long long>(kFarewellLimit.count()));
    }
}

// The run starts the library again, after an appX_Stop too, but not once appX_Exit has begun. That clears
// awaitingExit before it leaves the started state, so an exit that comes between the two checks is seen by the second.
void EnterStartedForRun() {
    if (!awaitingExit) return;
    SHELL_EnterStarted();
    if (!awaitingExit) SHELL_LeaveStarted();
}

// Whether the caller is to wait for the end of the run.
bool RequestExit() {
    const HostVisit visit;
    if (!awaitingExit.exchange(false)) return false;
    SHELL_LeaveStarted();
    Attempt([] { SayFarewell(dispatching && !VOS_IsDispatcherThread()); });
    VOS_StopDispatcher();
    return !VOS_IsDispatcherThread();
}

}  // namespace

int appX_Init() {
    if (runtimeExists) return VOS_Assert(kMidSystem);
    const std::lock_guard system(VOS_SystemMutex());
    if (runtimeExists) return VOS_Assert(kMidSystem);

    if (!platform::StartNetworking()) {
        VOS_Log(kMidSystem, "WSAStartup failed with error: %d\n", platform::LastSocketError());
        return kNoSockets;
    }
    bool built = false;
    Attempt([&] { built = BuildRuntime(); });
    if (!built) {
        TearDown();
        return 0;
    }
    runtimeExists = true;
    SHELL_EnterStarted();
    awaitingExit = true;
    return 1;
}

int APP_Run() {
    if (dispatching.exchange(true)) {
        VOS_Log(kMidSystem, "\r\nSystem wait mutex timeout......\n");
        return 0;
    }
    const std::lock_guard system(VOS_SystemMutex());
    bool ran = false;
    if (runtimeExists) {
        ran = Attempt([] {
            EnterStartedForRun();
            if (!WatchDog_Start()) VOS_Assert(kMidSystem);
            VOS_Log(kMidSystem, "\r\nSystem wait mutex ok......\n");
            VOS_MainLoop();
            QPROXY_ResetHostConnections();
        });
        TearDown();
    }
    dispatching = false;
    return ran;
}

void appX_Stop() {
    const HostVisit visit;
    if (!SHELL_LeaveStarted()) return;
    Attempt(CS_UpnpDeletePortMappings);
    Attempt(DEV_MON_PostOfflineReport);
    DEV_MON_Stop();
}

void appX_Exit() {
    const auto deadline = Clock::now() + kExitLimit;
    if (!RequestExit()) return;

    std::unique_lock system(VOS_SystemMutex(), std::defer_lock);
    if (!WaitUntil(deadline, [&] { return system.try_lock(); })) return;
    // A new run may have begun meanwhile; that one is not ours to end.
    if (runtimeExists && !awaitingExit) TearDown();
}

void appX_Cleanup() { Attempt(LWIP_CleanupHostRoutes); }
