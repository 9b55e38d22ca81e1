#include "support/vos/test_runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "vos/os_block.h"
#include "vos/os_clock.h"
#include "vos/os_demands.h"

namespace orx::test {
namespace {

std::mutex logMutex;
std::string logText;
std::atomic<void (*)(const char*)> watcher;

void Collect(const char* text) {
    static const bool echo = std::getenv("ORX_TEST_LOG") != nullptr;
    if (const auto watch = watcher.load()) watch(text);
    const std::lock_guard guard(logMutex);
    logText += text;
    if (echo) std::fputs(text, stderr);
}

}  // namespace

// MinGW rounds a sleep this short down to nothing, which would turn a wait into a spin.
void Pause() {
    static platform::Event never;
    never.WaitFor(std::chrono::microseconds(200));
}

bool WaitReally(std::chrono::milliseconds limit, const std::function<bool()>& done) {
    for (const auto until = std::chrono::steady_clock::now() + limit; !done();) {
        if (std::chrono::steady_clock::now() >= until) return false;
        Pause();
    }
    return true;
}

CapturedLog::CapturedLog() {
    Clear();
    VOS_RedirectPrint(Collect);
}

CapturedLog::~CapturedLog() {
    VOS_RedirectPrint(nullptr);
    watcher = nullptr;
    if (!testing::Test::HasFailure()) return;
    constexpr size_t kShownBytes = 6000;
    const std::string text = Text();
    std::printf("The log ended:\n%s\n", text.c_str() + (text.size() - std::min(text.size(), kShownBytes)));
}

std::string CapturedLog::Text() const {
    const std::lock_guard guard(logMutex);
    return logText;
}

size_t CapturedLog::Count(std::string_view part) const {
    const std::lock_guard guard(logMutex);
    size_t count = 0;
    for (size_t at = logText.find(part); at != std::string::npos; at = logText.find(part, at + 1)) ++count;
    return count;
}

void CapturedLog::Watch(void (*watch)(const char* text)) { watcher = watch; }

void CapturedLog::Clear() {
    const std::lock_guard guard(logMutex);
    logText.clear();
}

HeldMessageBlocks::HeldMessageBlocks() {
    // Each takes the smallest class with a block left, and the last one fails.
    while (void* block = BLOCK_AllocControlled(kMidSystem, BlockType::kMessage, 1)) blocks_.push_back(block);
}

HeldMessageBlocks::~HeldMessageBlocks() {
    for (void* block : blocks_) BLOCK_Free(block);
}

Hoard::Hoard(Scarce what) {
    const auto takeBlocks = [&](BlockType type) {
        while (void* block = BLOCK_Alloc(kMidEeap, type, 256)) blocks_.push_back(block);
    };
    switch (what) {
        case Scarce::kConnectionBlocks: takeBlocks(BlockType::kConnection); return;
        case Scarce::kRecordBlocks: takeBlocks(BlockType::kAppCb); return;
        case Scarce::kTimers:
            for (TimerNo timer; (timer = TIMER_Create(kMidEeap, nullptr)) != TimerNo::kNone;) timers_.push_back(timer);
            return;
        case Scarce::kMessageBlocks: messages_.emplace(); return;
    }
}

Hoard::~Hoard() {
    for (void* block : blocks_) BLOCK_Free(block);
    for (const TimerNo timer : timers_) TIMER_Delete(timer);
}

TestRuntime::TestRuntime(const std::vector<Module>& modules, RuntimeOptions options) {
    if (options.drivenClock) clock_.emplace();
    VOS_SetDefaultConfig();
    VOS_Config().clockStartMillis = options.clockStartMillis;
    VOS_ReserveSharedDemands(options.packetBlocks);
    VOS_SetSystemModuleNames();
    VOS_RegisterSystemModules();
    for (const Module& module : modules)
        VOS_RegisterModule(module.mid, module.onPhase, module.onMessage, options.quota);
    started_ = VOS_SystemInit();
    if (started_) Pump();
}

TestRuntime::~TestRuntime() { VOS_Teardown(); }

void TestRuntime::Advance(std::chrono::milliseconds by) {
    constexpr std::chrono::milliseconds kTick(kMillisPerTick);
    for (; by.count() > 0; by -= kTick) Jump(std::min(by, kTick));
}

void TestRuntime::Jump(std::chrono::milliseconds by) {
    clock_.value().Advance(by);
    Pump();
}

bool TestRuntime::RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (Pump(); !done(); Pump()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        if (MSG_CountQueued() == 0) Pause();
    }
    return true;
}

}  // namespace orx::test
