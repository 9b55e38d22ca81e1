#include "vos/os_print.h"

#include <array>
#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "vos/os_clock.h"
#include "vos/os_root.h"

namespace orx {
namespace {

constexpr size_t kLineBytes = 2048;

// Outside the memory pool, because lines are written before it exists and after it has gone.
std::array<std::atomic<bool>, MAX_MID_NUM> silenced;
std::atomic<void (*)(const char*)> redirection;

ORX_PRINTF(1, 0) void Write(const char* format, va_list arguments) {
    char line[kLineBytes];
    if (std::vsnprintf(line, sizeof line, format, arguments) < 0) return;
    if (const auto sink = redirection.load()) {
        sink(line);
        return;
    }
    std::fputs(line, stdout);
    std::fflush(stdout);
}

}  // namespace

bool VOS_Print(const char* format, ...) {
    if (format == nullptr) return false;
    va_list arguments;
    va_start(arguments, format);
    Write(format, arguments);
    va_end(arguments);
    return true;
}

void VOS_Log(MID mid, const char* format, ...) {
    if (!VOS_IsPrintOn(mid)) return;
    va_list arguments;
    va_start(arguments, format);
    Write(format, arguments);
    va_end(arguments);
}

bool VOS_Assert(MidAt module) {
    VOS_Print("ASSERT[%u:%s:%u]\n", module.mid, module.where.file, module.where.line);
    return false;
}

bool VOS_Assert(MidAt module, const char* detailFormat, ...) {
    VOS_Assert(module);
    if (!VOS_IsPrintOn(module.mid)) return false;
    va_list arguments;
    va_start(arguments, detailFormat);
    Write(detailFormat, arguments);
    va_end(arguments);
    return false;
}

void VOS_SetPrintSwitch(MID mid, bool on) {
    if (mid < MAX_MID_NUM) silenced[mid] = !on;
}

bool VOS_IsPrintOn(MID mid) { return mid >= MAX_MID_NUM || !silenced[mid]; }

void VOS_RedirectPrint(void (*sink)(const char*)) { redirection = sink; }

void APP_PrintAlarm(uint32_t code, const char* name, uint32_t p1, uint32_t p2, uint32_t p3, uint32_t p4, uint32_t p5) {
    VOS_Log(kMidSystem, "[---alarm:%u:%u:%s][p1=%u,p2=%u,p3=%u,p4=%u,p5=%u][%u]\r\n", code & 0xFF, kMidQvtp, name, p1,
            p2, p3, p4, p5, VOS_Ticks());
}

bool ASSERT_Init(int phase) {
    if (phase == kPhaseRuntime) {
        for (auto& off : silenced) off = false;
    }
    return true;
}

}  // namespace orx
