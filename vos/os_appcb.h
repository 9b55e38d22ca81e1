// Application control blocks: a module record with a timer of its own. Modules use them through CbTable.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mid.h"
#include "vos/os_block.h"
#include "vos/os_timer.h"

namespace orx {

// Called on the dispatcher when the record's timer fires, with the parameter given to APPCB_StartTimer.
using APPCB_CALLBACK = void (*)(MID owner, uint32_t number, void* record, void* parameter);

// Lies in the block in front of the record.
struct alignas(8) APPCB_HEADER {
    MID owner;
    uint32_t number;
    TimerNo timer;
    alignas(8) APPCB_CALLBACK callback;
};

// Reserves `count` blocks for records of `size` bytes, and as many timers. Reserve phase.
bool APPCB_Reserve(size_t size, uint32_t count);

// The rest is for the dispatcher or start-up, and names the record by the `mid` and `number` it was created with.

// Uninitialised room for a record, its block occupied under `number`; null after an assert line.
void* APPCB_Create(MID mid, size_t size, uint32_t number, APPCB_CALLBACK callback);
bool APPCB_StartTimer(void* record, MID mid, uint32_t number, Millis length, TimerMode mode, void* parameter);
bool APPCB_StopTimer(void* record, MID mid, uint32_t number);

// Ends the timer and the occupancy, but leaves the memory to those who still hold the record.
bool APPCB_Retire(void* record, MID mid, uint32_t number);
// Gives back the block of a retired record. Any thread.
void APPCB_Free(void* record);

// The record in a block of the type kAppCb.
inline const void* APPCB_RecordIn(const void* payload) { return static_cast<const APPCB_HEADER*>(payload) + 1; }

}  // namespace orx
