// Numbered locks. A thread may enter a lock that it already holds.
#pragma once

#include <cstdint>
#include <utility>

namespace orx {

enum class LOCK_NO : int32_t { kNone = -1 };

// A lock that lasts until the teardown; kNone after an assert line when the table is full. Any thread, from the
// tables phase on.
LOCK_NO INT_CreateLock();

// A number that names no lock is ignored. Modules use LockGuard.
void INT_Lock(LOCK_NO lock);
void INT_Unlock(LOCK_NO lock);

class [[nodiscard]] LockGuard {
public:
    explicit LockGuard(LOCK_NO lock) : lock_(lock) { INT_Lock(lock_); }
    ~LockGuard() { Unlock(); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

    // Leaves the lock before the end of the scope.
    void Unlock() { INT_Unlock(std::exchange(lock_, LOCK_NO::kNone)); }

private:
    LOCK_NO lock_;
};

// The task module's phase function, which makes the lock table.
bool TASK_Init(int phase);

}  // namespace orx
