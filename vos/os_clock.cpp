#include "vos/os_clock.h"

#include <atomic>
#include <optional>

#include "platform/clock.h"
#include "vos/os_root.h"

namespace orx {
namespace {

uint64_t startMillis = 0;

// Each is cut to 32 bits on its own, so the slower ones do not jump when the faster one wraps.
std::atomic<Millis> millis;
std::atomic<Seconds> seconds;
std::atomic<Ticks> ticks;

uint64_t ReadMillis() { return VOS_GetMicroseconds() / 1000; }

// What the millisecond clock counts, before it is cut to 32 bits; none for a reading from before the start.
std::optional<uint64_t> ReadElapsedMillis() {
    const uint64_t now = ReadMillis();
    if (now < startMillis) return std::nullopt;
    return now - startMillis + VOS_Config().clockStartMillis;
}

}  // namespace

Millis VOS_Millis() { return millis.load(std::memory_order_relaxed); }
Seconds VOS_Seconds() { return seconds.load(std::memory_order_relaxed); }
Ticks VOS_Ticks() { return ticks.load(std::memory_order_relaxed); }

uint64_t VOS_GetMicroseconds() { return platform::MonotonicMicros(); }

Ticks VOS_ReadTicks() {
    const std::optional<uint64_t> elapsed = ReadElapsedMillis();
    return elapsed ? static_cast<Ticks>(*elapsed / kMillisPerTick) : VOS_Ticks();
}

void VOS_UpdateTime() {
    const std::optional<uint64_t> elapsed = ReadElapsedMillis();
    if (!elapsed) {
        VOS_Assert(kMidSystem);
        return;
    }
    millis = static_cast<Millis>(*elapsed);
    seconds = static_cast<Seconds>(*elapsed / 1000);
    ticks = static_cast<Ticks>(*elapsed / kMillisPerTick);
}

bool SYS_Init(int phase) {
    if (phase == kPhaseCreate) {
        startMillis = ReadMillis();
        VOS_UpdateTime();
    }
    return true;
}

}  // namespace orx
