#include "vos/os_task.h"

#include <algorithm>
#include <array>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/clock.h"

namespace orx {
namespace {

constexpr size_t kTaskSlots = 50;

struct Task {
    std::function<void()> stop;
    std::optional<TaskStopLimit> limit;
    platform::Event ended;
    std::thread thread;
};

// Bare pointers, so that a host which ends without appX_Exit does not have running threads destroyed under it.
std::array<Task*, kTaskSlots> slots;
std::mutex slotsMutex;

void TASK_ThreadEntry(const std::function<void()>& body, platform::Event& ended) {
    VOS_SurviveOutOfMemory(kMidTask, body);
    ended.Set();
}

}  // namespace

bool TASK_StartThread(std::function<void()> body, std::function<void()> stop, std::optional<TaskStopLimit> limit) {
    const std::lock_guard guard(slotsMutex);
    const auto slot = std::ranges::find(slots, nullptr);
    if (slot == slots.end()) return false;
    try {
        auto task = std::make_unique<Task>();
        task->stop = std::move(stop);
        task->limit = limit;
        task->thread = std::thread(TASK_ThreadEntry, std::move(body), std::ref(task->ended));
        *slot = task.release();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void TASK_StopAll() {
    std::array<std::unique_ptr<Task>, kTaskSlots> tasks;
    {
        const std::lock_guard guard(slotsMutex);
        for (size_t slot = 0; slot < kTaskSlots; ++slot) tasks[slot].reset(std::exchange(slots[slot], nullptr));
    }
    for (const auto& task : tasks) {
        if (task) task->stop();
    }
    // Every limit is waited out before any join, so that one task that never ends keeps none of the others from
    // being reported.
    const auto stopped = std::chrono::steady_clock::now();
    for (const auto& task : tasks) {
        const std::optional<TaskStopLimit>& limit = task ? task->limit : std::nullopt;
        if (limit && !task->ended.WaitFor(stopped + limit->limit - std::chrono::steady_clock::now())) {
            VOS_Assert(limit->module);
        }
    }
    for (const auto& task : tasks) {
        if (task) task->thread.join();
    }
}

}  // namespace orx
