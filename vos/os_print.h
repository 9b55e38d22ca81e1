// Log lines and assert lines, on standard output. Any thread, also before start-up and after teardown.
#pragma once

#include <cstdint>
#include <new>

#include "mid.h"

// Has the compiler check a format against its arguments, by the C99 rules on every target.
#ifdef __clang__
#define ORX_PRINTF(formatAt, argumentsAt) __attribute__((format(printf, formatAt, argumentsAt)))
#else
#define ORX_PRINTF(formatAt, argumentsAt) __attribute__((format(gnu_printf, formatAt, argumentsAt)))
#endif

namespace orx {

// A place in the source. A parameter `Where where = {}` receives the caller's.
struct Where {
    constexpr Where(const char* inFile = __builtin_FILE(), unsigned atLine = __builtin_LINE())
        : file(inFile), line(atLine) {}

    const char* file;
    unsigned line;
};

// A MID with the place where it was named. Callers pass the plain MID.
struct MidAt {
    constexpr MidAt(MID id, const char* file = __builtin_FILE(), unsigned line = __builtin_LINE())
        : mid(id), where(file, line) {}
    constexpr MidAt(MID id, Where at) : mid(id), where(at) {}

    MID mid;
    Where where;
};

// Writes at most 2047 characters, whatever the print switches say.
bool VOS_Print(const char* format, ...) ORX_PRINTF(1, 2);

// Writes when the module's print switch is on.
void VOS_Log(MID mid, const char* format, ...) ORX_PRINTF(2, 3);

// Reports a failed check: the assert line always, the detail under the print switch. Returns false, so that a
// refusal reads `return VOS_Assert(kMidQvrp);`.
bool VOS_Assert(MidAt module);
bool VOS_Assert(MidAt module, const char* detailFormat, ...) ORX_PRINTF(2, 3);

// Every switch is on until it is turned off.
void VOS_SetPrintSwitch(MID mid, bool on);
bool VOS_IsPrintOn(MID mid);

// Hands each text to `sink` in place of standard output; null ends that.
void VOS_RedirectPrint(void (*sink)(const char* text));

// The line for one of QVTP's congestion alarms; `code` is 1 when raised and 0 when cleared.
void APP_PrintAlarm(uint32_t code, const char* name, uint32_t p1, uint32_t p2, uint32_t p3, uint32_t p4, uint32_t p5);

// Runs one unit of work. An exhausted heap ends that work with an assert line and false, not the host's process.
template <class Work>
bool VOS_SurviveOutOfMemory(MidAt module, Work&& work) {
    try {
        work();
        return true;
    } catch (const std::bad_alloc&) {
        return VOS_Assert(module);
    }
}

bool ASSERT_Init(int phase);

}  // namespace orx
