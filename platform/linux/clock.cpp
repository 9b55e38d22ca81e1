#include "platform/clock.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

namespace orx::platform {

uint64_t SystemNanos() {
    return static_cast<uint64_t>(std::chrono::nanoseconds(std::chrono::steady_clock::now().time_since_epoch()).count());
}

struct Event::Native {
    std::mutex mutex;
    std::condition_variable changed;
    bool isSet = false;

    bool Consume() { return std::exchange(isSet, false); }
};

Event::Event() : native_(std::make_unique<Native>()) {}

Event::~Event() = default;

void Event::Set() {
    {
        const std::lock_guard guard(native_->mutex);
        native_->isSet = true;
    }
    // Outside the lock, or the waiter would wake only to block on it.
    native_->changed.notify_one();
}

void Event::Wait() {
    std::unique_lock guard(native_->mutex);
    native_->changed.wait(guard, [this] { return native_->Consume(); });
}

bool Event::WaitFor(std::chrono::nanoseconds limit) {
    std::unique_lock guard(native_->mutex);
    return native_->changed.wait_for(guard, limit, [this] { return native_->Consume(); });
}

struct Ticker::Native {
    Event stop;
    std::thread thread;
};

Ticker::Ticker(std::chrono::milliseconds period, void (*onTick)()) : native_(std::make_unique<Native>()) {
    native_->thread = std::thread([&stop = native_->stop, period, onTick] {
        do {
            onTick();
        } while (!stop.WaitFor(period));
    });
}

Ticker::~Ticker() {
    native_->stop.Set();
    native_->thread.join();
}

}  // namespace orx::platform
