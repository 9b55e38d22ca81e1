#include "vos/os_appcb.h"

#include <algorithm>

#include "vos/os_message.h"

namespace orx {
namespace {

static_assert(sizeof(APPCB_HEADER) == 24);

APPCB_HEADER& HeaderOf(void* record) { return *(static_cast<APPCB_HEADER*>(record) - 1); }

bool IsOwnedBy(const APPCB_HEADER& header, MID mid, uint32_t number) {
    if (header.owner != mid) return VOS_Assert(kMidBlock, "%s:%s", VOS_GetMidName(header.owner), VOS_GetMidName(mid));
    return header.number == number || VOS_Assert(kMidBlock, "%s", VOS_GetMidName(mid));
}

void ExpectDispatcher(MID mid) {
    if (VOS_IsOutsideDispatcher()) VOS_Assert(kMidBlock, "%d:%s", mid, VOS_GetMidName(mid));
}

void APPCB_TimerCallback(int32_t /*group*/, TimerNo timer, void* block, void* parameter) {
    auto* header = static_cast<APPCB_HEADER*>(block);
    if (header->timer != timer || header->callback == nullptr) {
        VOS_Assert(kMidBlock);
        return;
    }
    header->callback(header->owner, header->number, header + 1, parameter);
}

}  // namespace

bool APPCB_Reserve(size_t size, uint32_t count) {
    const auto fitting = std::ranges::lower_bound(kBlockPayloadBytes, sizeof(APPCB_HEADER) + size);
    if (fitting == kBlockPayloadBytes.end()) return VOS_Assert(kMidBlock);
    BLOCK_Reserve(BlockType::kAppCb, static_cast<BlockClass>(fitting - kBlockPayloadBytes.begin()), count);
    VOS_Config().relativeTimers += count;
    return true;
}

void* APPCB_Create(MID mid, size_t size, uint32_t number, APPCB_CALLBACK callback) {
    ExpectDispatcher(mid);
    const TimerNo timer = TIMER_Create(mid, APPCB_TimerCallback);
    if (timer == TimerNo::kNone) return nullptr;

    void* block = BLOCK_Alloc(mid, BlockType::kAppCb, sizeof(APPCB_HEADER) + size);
    if (block == nullptr) {
        TIMER_Delete(timer);
        return nullptr;
    }
    BLOCK_SetOccupy(mid, block, number);
    return new (block) APPCB_HEADER{mid, number, timer, callback} + 1;
}

bool APPCB_StartTimer(void* record, MID mid, uint32_t number, Millis length, TimerMode mode, void* parameter) {
    APPCB_HEADER& header = HeaderOf(record);
    if (!IsOwnedBy(header, mid, number)) return false;
    return TIMER_Start(header.timer, length, mode, &header, parameter) ||
           VOS_Assert(kMidBlock, "%s,%u,%u", VOS_GetMidName(mid), number, static_cast<unsigned>(header.timer));
}

bool APPCB_StopTimer(void* record, MID mid, uint32_t number) {
    ExpectDispatcher(mid);
    return IsOwnedBy(HeaderOf(record), mid, number) && TIMER_Stop(HeaderOf(record).timer);
}

bool APPCB_Retire(void* record, MID mid, uint32_t number) {
    APPCB_HEADER& header = HeaderOf(record);
    if (!IsOwnedBy(header, mid, number)) return false;
    TIMER_Delete(header.timer);
    header = {.owner = MAX_MID_NUM, .number = UINT32_MAX, .timer = TimerNo::kNone};
    return BLOCK_SetControlByUser(&header) && BLOCK_ReleaseOccupy(mid, &header, number);
}

void APPCB_Free(void* record) { BLOCK_Free(&HeaderOf(record)); }

}  // namespace orx
