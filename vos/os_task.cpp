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
    TaskId id;
    std::function<void()> stop;
    std::thread thread;
};

// Bare pointers, so that a host which ends without appX_Exit does not have running threads destroyed under it.
std::array<Task*, kTaskSlots> slots;
TaskId lastId = 0;
std::mutex slotsMutex;

// Held from taking a task out of its slot until it is joined, so that the teardown cannot overtake a join.
std::mutex stoppingMutex;

void TASK_ThreadEntry(const std::function<void()>& body) { VOS_SurviveOutOfMemory(kMidTask, body); }

template <class Predicate>
void StopTasks(Predicate&& wanted) {
    const std::lock_guard stopping(stoppingMutex);
    std::array<std::unique_ptr<Task>, kTaskSlots> tasks;
    {
        const std::lock_guard guard(slotsMutex);
        for (size_t slot = 0; slot < kTaskSlots; ++slot) {
            if (slots[slot] != nullptr && wanted(*slots[slot])) tasks[slot].reset(std::exchange(slots[slot], nullptr));
        }
    }
    for (const auto& task : tasks) {
        if (task) task->stop();
    }
    for (const auto& task : tasks) {
        if (task) task->thread.join();
    }
}

}  // namespace

std::optional<TaskId> TASK_StartThread(std::function<void()> body, std::function<void()> stop) {
    const std::lock_guard guard(slotsMutex);
    const auto slot = std::ranges::find(slots, nullptr);
    if (slot == slots.end()) return std::nullopt;
    try {
        *slot = new Task{++lastId, std::move(stop), std::thread(TASK_ThreadEntry, std::move(body))};
        return lastId;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void TASK_StopThread(TaskId task) {
    StopTasks([task](const Task& candidate) { return candidate.id == task; });
}

void TASK_StopAll() {
    StopTasks([](const Task&) { return true; });
}

}  // namespace orx
