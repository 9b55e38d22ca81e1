#include "vos/os_memory.h"

#include <atomic>
#include <cstring>

#include "vos/os_root.h"

namespace orx {
namespace {

constexpr uint32_t kGuardWord = 0x12345678;
constexpr size_t kAlignment = 16;
constexpr size_t kKiB = 1024;
constexpr size_t kMiB = 1024 * kKiB;
constexpr size_t kLoggedAboveBytes = 128 * kKiB;

struct AllocationRecord {
    uint64_t offset;
    uint32_t bytes;
    MID owner;
    char description[34];  // not terminated when full
};
static_assert(sizeof(AllocationRecord) == 48);

// The allocation records, then the allocations, each of them followed by a guard word for whoever reads a dump.
struct Pool {
    size_t plannedBytes = 0;
    uint32_t plannedCount = 0;

    void* allocation = nullptr;
    std::span<std::byte> memory;
    std::span<AllocationRecord> records;
    size_t usedBytes = 0;
    uint32_t usedCount = 0;

    size_t FreeBytes() const { return memory.size() - usedBytes; }
};

Pool pool;
// Outlives the pool, so that a test can arm it before start-up.
std::atomic<uint32_t> allocationsToFailure = 0;

bool IsFailureDue() {
    uint32_t left = allocationsToFailure.load();
    while (left != 0 && !allocationsToFailure.compare_exchange_weak(left, left - 1)) {
    }
    return left == 1;
}

constexpr size_t RoundUp(size_t bytes, size_t unit) { return (bytes + unit - 1) / unit * unit; }
constexpr size_t RoundedSize(size_t bytes) { return RoundUp(bytes, sizeof kGuardWord); }
constexpr size_t Footprint(size_t bytes) { return RoundUp(bytes + sizeof kGuardWord, kAlignment); }

std::byte* Carve(size_t bytes) {
    std::byte* start = pool.memory.data() + pool.usedBytes;
    std::memcpy(start + RoundedSize(bytes), &kGuardWord, sizeof kGuardWord);
    pool.usedBytes += Footprint(bytes);
    return start;
}

bool AllocatePool() {
    if (VOS_Config().allocateZeroed == nullptr) return VOS_Assert(kMidMemory, " ----Alloc memory function is null!\n");

    const size_t recordBytes = pool.plannedCount * sizeof(AllocationRecord);
    const size_t bytes = Footprint(recordBytes) + pool.plannedBytes;
    size_t space = bytes + kAlignment;
    void* start = pool.allocation = IsFailureDue() ? nullptr : VOS_Config().allocateZeroed(space);
    if (start == nullptr) {
        const auto size = static_cast<unsigned>(bytes);
        return VOS_Assert(kMidMemory, " ----Alloc memory 0x%x:%u failed!\n", size, size);
    }
    pool.memory = {static_cast<std::byte*>(std::align(kAlignment, bytes, start, space)), bytes};
    pool.records = {reinterpret_cast<AllocationRecord*>(Carve(recordBytes)), pool.plannedCount};
    return true;
}

}  // namespace

void MEM_Plan(size_t bytes) {
    pool.plannedBytes += Footprint(bytes);
    ++pool.plannedCount;
}

void* MEM_Alloc(MID mid, size_t bytes, const char* description) {
    const bool fits = Footprint(bytes) <= pool.FreeBytes();
    const unsigned long long freeMiB = pool.FreeBytes() / kMiB;
    if (!fits || bytes > kLoggedAboveBytes) {
        VOS_Log(kMidMemory, "\r\n mid = %s %s alloc ---%uKbytes--- memory. ----> \r\n", VOS_GetMidName(mid),
                description, static_cast<unsigned>(bytes / kKiB));
    }
    if (!fits) {
        VOS_Log(kMidMemory, "\r\n Free memory size = %lluMbytes, %d, %d", freeMiB, static_cast<int>(pool.FreeBytes()),
                static_cast<int>(RoundedSize(bytes)));
    } else if (bytes > kLoggedAboveBytes) {
        VOS_Log(kMidMemory, "\r\n Free memory size = %lluMbytes.", freeMiB);
    }
    if (!fits || pool.usedCount == pool.records.size() || IsFailureDue()) {
        VOS_Assert(kMidMemory);
        return nullptr;
    }

    AllocationRecord& record = pool.records[pool.usedCount++];
    record = {.offset = pool.usedBytes, .bytes = static_cast<uint32_t>(RoundedSize(bytes)), .owner = mid};
    std::string_view(description).copy(record.description, sizeof record.description);
    return Carve(bytes);
}

bool MEM_Set(void* address, int value, size_t length, Where where) {
    if (address == nullptr || length == 0) {
        return VOS_Assert(kMidMemory, "%s:%u, pvMemory = %p bSetValue = 0x%x, dwSetLength = %u!\n", where.file,
                          where.line, address, value, static_cast<unsigned>(length));
    }
    std::memset(address, value, length);
    return true;
}

bool MEM_Copy(void* destination, const void* source, size_t length, Where where) {
    if (destination == nullptr || source == nullptr || length == 0) {
        return VOS_Assert(kMidMemory, "%s:%u, pvDestMemory = %p pvSrcMemory = %p, dwLength = %u!\n", where.file,
                          where.line, destination, source, static_cast<unsigned>(length));
    }
    std::memcpy(destination, source, length);
    return true;
}

void MEM_FailAllocation(uint32_t nth) { allocationsToFailure = nth; }

void MEM_PrintTable() {
    constexpr const char* kRule = "=================================================\n";
    VOS_Log(kMidMemory, "no.  mid.    size.       desc.\n");
    for (uint32_t index = 0; index < pool.usedCount; ++index) {
        const AllocationRecord& record = pool.records[index];
        VOS_Log(kMidMemory, "%u   %u[%s]      %u[0x%x]        %.34s\n", index, record.owner,
                VOS_GetMidName(record.owner), record.bytes, record.bytes, record.description);
    }
    VOS_Log(kMidMemory, "%scount cb %u, length %llu[%.2lfMB]\n%s", kRule, pool.plannedCount,
            static_cast<unsigned long long>(pool.memory.size()), static_cast<double>(pool.memory.size()) / kMiB, kRule);
}

void MEM_ReleasePool() {
    if (pool.allocation != nullptr) VOS_Config().release(pool.allocation);
    pool = {};
}

bool MEM_Init(int phase) { return phase != kPhasePool || AllocatePool(); }

}  // namespace orx
