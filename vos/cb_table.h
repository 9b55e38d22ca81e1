// A module's table of records, each in an application control block with a timer, and the one way in which a record
// ends while other threads may still be using it.
//
// The dispatcher creates and retires records. Retiring unlinks a record at once: no lookup finds it and its timer is
// silent. Its memory and its members last until the last holder (see Hold) lets go, on whichever thread that is. The
// table guards only its slots; the fields of a record are for its module to guard.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <type_traits>
#include <utility>

#include "vos/os_appcb.h"
#include "vos/os_int.h"

namespace orx {

// The base of every record in a CbTable. The table fills it in after the record's constructor has run.
struct CbRecord {
    uint32_t index = 0;
    uint32_t serial = 0;  // never 0; tells a record from the earlier and later users of its index

    // Both in one word, for a key that comes back later and must not name the record's successor.
    uint32_t Tag() const { return serial << 16 | index; }
};

// What CbTable does, without the record's type.
class CbTableBase {
public:
    CbTableBase(const CbTableBase&) = delete;
    CbTableBase& operator=(const CbTableBase&) = delete;

    // The owner passes on every phase. Reserves, plans and, in the tables phase, allocates.
    bool Init(int phase);

    // Unlinks the record at `index`, if there is one. Its destructor runs now unless someone holds it. Dispatcher.
    void Retire(uint32_t index);

    // The record's timer. Starting restarts it. Dispatcher.
    bool StartTimer(CbRecord& record, Millis length, TimerMode mode = TimerMode::kPeriodic);
    void StopTimer(CbRecord& record);

    // Has the search for the next free slot begin at `start`, modulo the capacity. Start-up or the dispatcher.
    void SetCursor(uint32_t start) { cursor_ = start % capacity_; }

    uint32_t Capacity() const { return capacity_; }
    // Any thread.
    uint32_t Count() const;

protected:
    CbTableBase(MID mid, uint32_t capacity, size_t recordBytes, const char* description);
    virtual ~CbTableBase();

    struct Room {
        void* memory = nullptr;
        uint32_t index = 0;
    };
    // A block for the next free slot, round robin; no memory when the table is full or the pool empty.
    Room Claim();
    void Abandon(Room room);
    void Link(Room room, std::shared_ptr<CbRecord> record);

    CbRecord* FindRecord(uint32_t index) const;
    CbRecord* FindNamedRecord(uint32_t index, Where caller) const;
    std::shared_ptr<CbRecord> HoldRecord(uint32_t index) const;

private:
    struct Slot {
        std::shared_ptr<CbRecord> record;
        void* memory = nullptr;
    };

    virtual void OnTimer(CbRecord& record) = 0;
    static void OnRecordTimer(MID owner, uint32_t index, void* memory, void* table);
    static bool CheckBlock(void* table, const void* payload, uint32_t index);

    const MID mid_;
    const uint32_t capacity_;
    const size_t recordBytes_;
    const char* const description_;
    LOCK_NO lock_ = LOCK_NO::kNone;  // innermost: nothing else is locked or called under it
    std::span<Slot> slots_;
    uint32_t cursor_ = 0;
    uint32_t count_ = 0;
    uint32_t lastSerial_ = 0;
};

template <class Record, BlockClass kClass>
class CbTable final : public CbTableBase {
public:
    // `onTimer` runs on the dispatcher and may retire its record, which stays valid until it returns.
    CbTable(MID mid, uint32_t capacity, const char* description, void (*onTimer)(Record&))
        : CbTableBase(mid, capacity, kRecordRoom, description), onTimer_(onTimer) {
        static_assert(std::is_base_of_v<CbRecord, Record> && alignof(Record) <= alignof(APPCB_HEADER));
        static_assert(sizeof(Record) <= kRecordRoom, "the record has outgrown its block class");
    }

    // A new record with its timer stopped; null when the table is full or memory is short. Dispatcher.
    template <class... Args>
    Record* Create(Args&&... args) {
        const Room room = Claim();
        if (room.memory == nullptr) return nullptr;
        try {
            // The holders' count comes first, so that nothing can fail once the record exists.
            const auto owner = std::make_shared<Owner>();
            owner->record = new (room.memory) Record(std::forward<Args>(args)...);
            Link(room, {owner, owner->record});
            return owner->record;
        } catch (const std::bad_alloc&) {
            Abandon(room);
            return nullptr;
        }
    }

    // Null for an empty slot or an index out of range. Takes no lock: for the dispatcher, or under a lock that the
    // module also holds around every Create and Retire.
    Record* Find(uint32_t index) const { return static_cast<Record*>(FindRecord(index)); }

    // As Find, for an index that the module was handed as one that names a record: null, after an assert line of the
    // table's module that names `caller`, when that rule has been broken.
    Record* FindNamed(uint32_t index, Where caller = {}) const {
        return static_cast<Record*>(FindNamedRecord(index, caller));
    }

    // As Find, by a record's Tag; null when that record is gone.
    Record* FindTagged(uint32_t tag) const {
        Record* record = Find(tag & 0xFFFF);
        return record != nullptr && record->Tag() == tag ? record : nullptr;
    }

    // As Find, from any thread: the record stays valid, though it may be retired, as long as the result is kept.
    std::shared_ptr<Record> Hold(uint32_t index) const { return std::static_pointer_cast<Record>(HoldRecord(index)); }

    // Visits every record in index order, under the rule of Find. `visit` may create and retire records.
    template <class Visit>
    void ForEach(Visit&& visit) const {
        for (uint32_t index = 0; index < Capacity(); ++index) {
            if (Record* record = Find(index)) visit(*record);
        }
    }

private:
    static constexpr size_t kRecordRoom = BLOCK_PayloadBytes(kClass) - sizeof(APPCB_HEADER);

    struct Owner {
        Record* record = nullptr;

        ~Owner() {
            if (record == nullptr) return;
            record->~Record();
            APPCB_Free(record);
        }
    };

    void OnTimer(CbRecord& record) override { onTimer_(static_cast<Record&>(record)); }

    void (*const onTimer_)(Record&);
};

}  // namespace orx
