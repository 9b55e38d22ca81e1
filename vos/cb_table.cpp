#include "vos/cb_table.h"

#include "vos/os_memory.h"
#include "vos/os_root.h"

namespace orx {

CbTableBase::CbTableBase(MID mid, uint32_t capacity, size_t recordBytes, const char* description)
    : mid_(mid), capacity_(capacity), recordBytes_(recordBytes), description_(description) {}

CbRecord* CbTableBase::FindNamedRecord(uint32_t index, Where caller) const {
    CbRecord* record = FindRecord(index);
    if (record == nullptr) VOS_Assert({mid_, caller}, "[%u]", static_cast<unsigned>(index));
    return record;
}

CbTableBase::~CbTableBase() {
    for (uint32_t index = 0; index < slots_.size(); ++index) Retire(index);
    std::destroy(slots_.begin(), slots_.end());
}

bool CbTableBase::Init(int phase) {
    if (phase == kPhaseReserve) return APPCB_Reserve(recordBytes_, capacity_);
    if (phase == kPhaseEstimate) MEM_Plan(capacity_ * sizeof(Slot));
    if (phase != kPhaseTables) return true;

    auto* slots = static_cast<Slot*>(MEM_Alloc(mid_, capacity_ * sizeof(Slot), description_));
    lock_ = INT_CreateLock();
    if (slots == nullptr || lock_ == LOCK_NO::kNone) return VOS_Assert(mid_);
    std::uninitialized_value_construct_n(slots, capacity_);
    slots_ = {slots, capacity_};
    BLOCK_SetCheckFunction(BlockType::kAppCb, mid_, CheckBlock, this);
    return true;
}

CbTableBase::Room CbTableBase::Claim() {
    for (uint32_t tried = 0; count_ < slots_.size() && tried < capacity_; ++tried) {
        const uint32_t index = std::exchange(cursor_, (cursor_ + 1) % capacity_);
        if (!slots_[index].record) return {APPCB_Create(mid_, recordBytes_, index, OnRecordTimer), index};
    }
    return {};
}

void CbTableBase::Abandon(Room room) {
    VOS_Assert(mid_);
    APPCB_Retire(room.memory, mid_, room.index);
    APPCB_Free(room.memory);
}

void CbTableBase::Link(Room room, std::shared_ptr<CbRecord> record) {
    lastSerial_ = lastSerial_ % UINT32_MAX + 1;
    *record = {.index = room.index, .serial = lastSerial_};

    const LockGuard guard(lock_);
    slots_[room.index] = {std::move(record), room.memory};
    ++count_;
}

void CbTableBase::Retire(uint32_t index) {
    if (FindRecord(index) == nullptr) return;

    LockGuard guard(lock_);
    const Slot slot = std::exchange(slots_[index], {});
    --count_;
    guard.Unlock();
    APPCB_Retire(slot.memory, mid_, index);
}

bool CbTableBase::StartTimer(CbRecord& record, Millis length, TimerMode mode) {
    if (FindRecord(record.index) != &record) return VOS_Assert(mid_);
    return APPCB_StartTimer(slots_[record.index].memory, mid_, record.index, length, mode, this);
}

void CbTableBase::StopTimer(CbRecord& record) {
    if (FindRecord(record.index) == &record) APPCB_StopTimer(slots_[record.index].memory, mid_, record.index);
}

uint32_t CbTableBase::Count() const {
    const LockGuard guard(lock_);
    return count_;
}

CbRecord* CbTableBase::FindRecord(uint32_t index) const {
    return index < slots_.size() ? slots_[index].record.get() : nullptr;
}

std::shared_ptr<CbRecord> CbTableBase::HoldRecord(uint32_t index) const {
    const LockGuard guard(lock_);
    return index < slots_.size() ? slots_[index].record : nullptr;
}

void CbTableBase::OnRecordTimer(MID /*owner*/, uint32_t index, void* /*memory*/, void* table) {
    auto& self = *static_cast<CbTableBase*>(table);
    if (const auto record = self.HoldRecord(index)) self.OnTimer(*record);
}

bool CbTableBase::CheckBlock(void* table, const void* payload, uint32_t index) {
    const auto& self = *static_cast<const CbTableBase*>(table);
    return index < self.slots_.size() && self.slots_[index].memory == APPCB_RecordIn(payload);
}

}  // namespace orx
