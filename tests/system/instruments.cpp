// What `instrumented_host` has that the example host has not. It is linked with the library's layers, and the linker
// leads the start of the runtime through here.
//
// - The runtime's clocks start at the number of milliseconds in ORX_TEST_CLOCK_START.
// - Every free message block is held for as long as the working folder has a file named "hoard".
// - Standard error gets a line each second with what the statistics line of the log does not tell.
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "vos/os_message.h"
#include "vos/os_root.h"
#include "vos/os_task.h"

namespace orx {

bool RealSystemInit() asm("__real__ZN3orx14VOS_SystemInitEv");
bool InstrumentedSystemInit() asm("__wrap__ZN3orx14VOS_SystemInitEv");

namespace {

using namespace std::chrono_literals;

constexpr auto kRound = 20ms;
constexpr unsigned kRoundsPerReport = 1s / kRound;

std::atomic<bool> stopping;

void TakeFreeMessageBlocks(std::vector<void*>& hoard) {
    for (const BlockClass sizeClass : {BlockClass::k256, BlockClass::k1552, BlockClass::k4096}) {
        while (BLOCK_GetUsage(BlockType::kMessage, sizeClass).Free() > 0) {
            void* block = BLOCK_AllocControlled(kMidSystem, BlockType::kMessage, BLOCK_PayloadBytes(sizeClass));
            if (block != nullptr) hoard.push_back(block);
        }
    }
}

void GiveBack(std::vector<void*>& hoard) {
    for (void* block : std::exchange(hoard, {})) BLOCK_Free(block);
}

void ReportGauges() {
    const auto heap = mallinfo2();
    std::fprintf(stderr, "GAUGES heap_kb=%zu route_records=%u links=%u\n", (heap.uordblks + heap.hblkhd) / 1024,
                 BLOCK_CountUsed(BlockType::kSmallRecord), BLOCK_CountUsed(BlockType::kConnection));
}

void RunInstruments() {
    std::vector<void*> hoard;
    for (unsigned round = 0; !stopping; ++round) {
        if (access("hoard", F_OK) == 0) {
            TakeFreeMessageBlocks(hoard);
        } else {
            GiveBack(hoard);
        }
        if (round % kRoundsPerReport == 0) ReportGauges();
        std::this_thread::sleep_for(kRound);
    }
    GiveBack(hoard);
}

}  // namespace

bool InstrumentedSystemInit() {
    if (const char* start = std::getenv("ORX_TEST_CLOCK_START")) VOS_Config().clockStartMillis = std::atoll(start);
    return RealSystemInit() && TASK_StartThread(RunInstruments, [] { stopping = true; });
}

}  // namespace orx
