#include "vos/os_watchdog.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>

#include "platform/clock.h"
#include "vos/os_clock.h"
#include "vos/os_message.h"
#include "vos/os_task.h"

namespace orx {
namespace {

using namespace std::chrono_literals;

constexpr auto kFirstSleep = 20s;
constexpr auto kSleepAfterCheck = 10s;
constexpr auto kSleepBeforeCheck = 2s;
constexpr uint64_t kCheckEveryMicros = 15'000'000;

enum class Progress : uint32_t { kNone = 0, kPass = 1, kHandler = 0xA5A5A5A5 };

// The fields may be read from different moments; that only blurs a log line.
struct WATCHDOG_MARK {
    std::atomic<MID> mid;
    std::atomic<const char*> file = "";
    std::atomic<unsigned> line;
    std::atomic<MID> from;
    std::atomic<MID> to;
    std::atomic<uint16_t> length;
    std::atomic<Progress> progress;
};

constinit WATCHDOG_MARK mark;

void MarkProgress(const MSG_HEADER& message, Progress progress) {
    mark.from.store(message.FromMid, std::memory_order_relaxed);
    mark.to.store(message.ToMid, std::memory_order_relaxed);
    mark.length.store(message.Len, std::memory_order_relaxed);
    mark.progress.store(progress, std::memory_order_relaxed);
}

void WatchDog_Task(platform::Event& stop) {
    VOS_Log(kMidSystem, "Start WatchDog_Task:%d\n", 0);
    uint64_t lastCheck = VOS_GetMicroseconds();
    for (std::chrono::seconds sleep = kFirstSleep; !stop.WaitFor(sleep);) {
        sleep = kSleepBeforeCheck;
        if (VOS_GetMicroseconds() - lastCheck < kCheckEveryMicros) continue;
        WatchDog_Check();
        lastCheck = VOS_GetMicroseconds();
        sleep = kSleepAfterCheck;
    }
}

}  // namespace

void WatchDog_Mark(MidAt module) {
    if (!VOS_IsDispatcherThread()) return;
    mark.mid.store(module.mid, std::memory_order_relaxed);
    mark.file.store(module.where.file, std::memory_order_relaxed);
    mark.line.store(module.where.line, std::memory_order_relaxed);
}

void WatchDog_MarkPass() { MarkProgress({.FromMid = kMidSystem, .ToMid = kMidSystem}, Progress::kPass); }

void WatchDog_MarkMessage(const MSG_HEADER& message) {
    mark.mid.store(message.ToMid, std::memory_order_relaxed);
    MarkProgress(message, Progress::kHandler);
}

void WatchDog_Check() {
    if (mark.progress.exchange(Progress::kNone) != Progress::kNone) return;
    char place[256];
    std::snprintf(place, sizeof place, "<%s,%s:%u>", VOS_GetMidName(mark.mid), mark.file.load(), mark.line.load());
    VOS_Assert(kMidSystem, "System task has been dead!!!!!!!! F=[%s],T=[%s],L=%d,LWIP=%d.[%s]\r\n",
               VOS_GetMidName(mark.from), VOS_GetMidName(mark.to), mark.length.load(), 0, place);
}

bool WatchDog_Start() {
    VOS_Log(kMidSystem, "System WatchDog start!!!\r\n");
    const auto stop = std::make_shared<platform::Event>();
    return TASK_StartThread([stop] { WatchDog_Task(*stop); }, [stop] { stop->Set(); });
}

}  // namespace orx
