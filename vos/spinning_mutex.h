#pragma once

#include <cstdint>

#include "platform/clock.h"

namespace orx {

// For locks that every frame takes, each time for a microsecond or less. A thread that finds one taken tries again for
// a moment before it sleeps: a sleep and its wake-up cost both threads many times as much.
template <class Mutex>
class SpinningMutex {
public:
    void lock() {
        if (mutex_.try_lock()) return;
        for (const uint64_t deadline = platform::SystemNanos() + kSpinNanos; platform::SystemNanos() < deadline;) {
            if (mutex_.try_lock()) return;
        }
        mutex_.lock();
    }
    void unlock() { mutex_.unlock(); }

private:
    static constexpr uint64_t kSpinNanos = 10'000;

    Mutex mutex_;
};

}  // namespace orx
