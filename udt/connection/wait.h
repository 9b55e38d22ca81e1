#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace orx::udt {

// Waits for `done`, for at most `timeoutMillis` unless that is negative.
template <class Predicate>
void WaitUntil(std::condition_variable& changed, std::unique_lock<std::mutex>& lock, int32_t timeoutMillis,
               Predicate done) {
    if (timeoutMillis < 0) {
        changed.wait(lock, done);
    } else {
        changed.wait_for(lock, std::chrono::milliseconds(timeoutMillis), done);
    }
}

}  // namespace orx::udt
