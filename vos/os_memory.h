// The memory pool: one allocation, planned in the estimate phase, handed out during start-up, freed at the teardown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <type_traits>

#include "mid.h"
#include "vos/os_print.h"

namespace orx {

// Announces one later MEM_Alloc of that size. Estimate phase only.
void MEM_Plan(size_t bytes);

// Zeroed memory, aligned for any type; null after an assert line when it was not planned. Start-up only.
void* MEM_Alloc(MID mid, size_t bytes, const char* description);

// A table in the pool, planned with MEM_Plan(count * sizeof(T)); empty on failure. Its elements start as zero bytes,
// so that pages never used are never touched, and no destructor runs.
template <class T>
std::span<T> MEM_AllocTable(MID mid, size_t count, const char* description) {
    static_assert(std::is_trivially_copyable_v<T>);
    T* table = static_cast<T*>(MEM_Alloc(mid, count * sizeof(T), description));
    return {table, table != nullptr ? count : 0};
}

// Fill and copy that refuse, with an assert line, a null address or a length of zero. Any thread.
bool MEM_Set(void* address, int value, size_t length, Where where = {});
bool MEM_Copy(void* destination, const void* source, size_t length, Where where = {});

// Has the `nth` MEM_Alloc from now on fail as if the pool were used up, for a test of start-up; 0 disarms it.
void MEM_FailAllocation(uint32_t nth);

// Logs every allocation, under the memory module's print switch.
void MEM_PrintTable();

// The last step of the teardown.
void MEM_ReleasePool();

bool MEM_Init(int phase);

}  // namespace orx
