/*
 * Keeps two lists of ready watches, one for reading and one for writing, and hands their
 * registered values to a consumer. Changes of interest and of readiness both go through `change`,
 * which edits an entry, lets `refresh` bring the lists into line, and wakes the consumer if
 * anything is ready. The lists point into the map's entries, whose addresses stay fixed until they
 * are erased.
 */
#include "udt/event_slots.h"

#include <utility>

#include "udt/immortal.h"

namespace orx::udt {

CEventSlots& CEventSlots::instance() {
    static Immortal<CEventSlots> registry;
    return registry.value;
}

void CEventSlots::setInterest(UDTSOCKET id, EventFlags flags, uint32_t value) {
    const auto apply = [&](Watch& watch, EventFlags flag) {
        // A flag that is absent withdraws its direction. One that is present keeps an older value:
        // registering 7 and then 9 leaves 7.
        watch.interest = (flags & flag) ? std::optional(watch.interest.value_or(value)) : std::nullopt;
    };
    change(id, [&](Entry& entry) {
        apply(entry.read, kEventIn);
        apply(entry.write, kEventOut);
    });
}

void CEventSlots::updateEvents(UDTSOCKET id, EventFlags flags, bool on) {
    change(id, [&](Entry& entry) {
        if (flags & (kEventIn | kEventError)) entry.read.on = on;
        if (flags & kEventOut) entry.write.on = on;
    });
}

void CEventSlots::addSocket(UDTSOCKET id) {
    const std::lock_guard guard(mutex_);
    // With room for every socket on both lists, no later change needs memory.
    for (ReadyList* list : {&readable_, &writable_}) {
        // Makes room for the entry about to be added: with one socket and a capacity of 1, it
        // reserves 3.
        if (list->capacity() <= entries_.size()) list->reserve(2 * entries_.size() + 1);
    }
    entries_.try_emplace(id);
}

void CEventSlots::removeSocket(UDTSOCKET id) {
    const std::lock_guard guard(mutex_);
    const auto found = entries_.find(id);
    if (found == entries_.end()) return;
    Entry& entry = found->second;
    // Switching both directions off makes `refresh` take the watches off the lists, which would
    // otherwise point into the erased entry.
    entry.read.on = entry.write.on = false;
    refresh(entry.read, readable_);
    refresh(entry.write, writable_);
    entries_.erase(found);
    if (entries_.empty()) {
        readable_ = ReadyList();
        writable_ = ReadyList();
    }
}

void CEventSlots::wait(ReadySockets& ready) {
    std::unique_lock lock(mutex_);
    // Tested again after each wake-up, as a condition variable may wake without cause.
    while (!anyReady() && !wakeRequested_) {
        waiting_ = true;
        changed_.wait(lock);
    }
    waiting_ = false;
    wakeRequested_ = false;
    collect(ready);
}

// Leaves wakeRequested_ alone, so a pending `wake` still ends the next `wait`.
void CEventSlots::poll(ReadySockets& ready) {
    const std::lock_guard guard(mutex_);
    collect(ready);
}

void CEventSlots::wake() {
    std::unique_lock lock(mutex_);
    wakeRequested_ = true;
    signalConsumer(lock);
}

template <class Edit>
void CEventSlots::change(UDTSOCKET id, Edit edit) {
    std::unique_lock lock(mutex_);
    const auto found = entries_.find(id);
    if (found == entries_.end()) return;
    Entry& entry = found->second;
    edit(entry);
    refresh(entry.read, readable_);
    refresh(entry.write, writable_);
    if (anyReady()) signalConsumer(lock);
}

void CEventSlots::refresh(Watch& watch, ReadyList& list) {
    const bool ready = watch.on && watch.interest;
    if (ready == watch.readyPosition.has_value()) return;
    if (ready) {
        watch.readyPosition = list.size();
        list.push_back(&watch);
        return;
    }
    // Fills the gap with the last watch: removing A from [A, B, C] gives [C, B], with C at
    // position 0. If the watch is itself the last, it is assigned to itself, so its own position
    // must be reset at the end.
    list[*watch.readyPosition] = list.back();
    list.back()->readyPosition = watch.readyPosition;
    list.pop_back();
    watch.readyPosition.reset();
}

void CEventSlots::signalConsumer(std::unique_lock<std::mutex>& lock) {
    // Clearing the flag here means that further changes send no second notification before the
    // consumer waits again.
    if (!std::exchange(waiting_, false)) return;
    // Unlock first, or the consumer wakes only to wait for the lock.
    lock.unlock();
    changed_.notify_one();
}

void CEventSlots::collect(ReadySockets& ready) const {
    ready.readable.clear();
    ready.writable.clear();
    for (const Watch* watch : readable_) ready.readable.push_back(*watch->interest);
    for (const Watch* watch : writable_) ready.writable.push_back(*watch->interest);
}

}  // namespace orx::udt
