#include "vos/os_task.h"

#include <algorithm>
#include <array>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "vos/os_print.h"

namespace orx {
namespace {

constexpr size_t kTaskSlots = 50;

struct Task {
    std::function<void()> stop;
    std::thread thread;
};

// Bare pointers, so that a host which ends without appX_Exit does not have running threads destroyed under it.
std::array<Task*, kTaskSlots> slots;
std::mutex slotsMutex;

void TASK_ThreadEntry(const std::function<void()>& body) { VOS_SurviveOutOfMemory(kMidTask, body); }

}  // namespace

bool TASK_StartThread(std::function<void()> body, std::function<void()> stop) {
    const std::lock_guard guard(slotsMutex);
    const auto slot = std::ranges::find(slots, nullptr);
    if (slot == slots.end()) return false;
    try {
        *slot = new Task{std::move(stop), std::thread(TASK_ThreadEntry, std::move(body))};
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
    for (const auto& task : tasks) {
        if (task) task->thread.join();
    }
}

}  // namespace orx
