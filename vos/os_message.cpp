#include "vos/os_message.h"

#include <array>
#include <atomic>
#include <mutex>
#include <thread>

#include "platform/clock.h"
#include "vos/os_memory.h"
#include "vos/os_timer.h"
#include "vos/os_watchdog.h"
#include "vos/spinning_mutex.h"

namespace orx {
namespace {

using Mutex = SpinningMutex<std::mutex>;

// Short, so that the lock is held briefly and a tick never waits behind a backlog.
constexpr size_t kBatchSize = 8;
// Far from the second of backlog that the timers would drop.
constexpr Ticks kMaxUnservedTicks = 20;
constexpr Millis kIdleTimerPeriodMs = 5 * 60 * 1000;

struct Ring {
    ~Ring() { MSG_DropQueued(); }

    bool Empty() const { return head == tail; }
    uint32_t After(uint32_t position) const { return position + 1 == slots.size() ? 0 : position + 1; }

    // Guards the ring and the dispatcher's sleep, so that no wake-up is lost. Never held across a handler or a wait.
    Mutex mutex;
    std::span<MSG*> slots;
    std::span<uint32_t> queuedFor;
    uint32_t head = 0;
    uint32_t tail = 0;
    bool dispatcherWaiting = false;
    platform::Event TaskEvent;

    std::atomic<bool> tickPending = true;
    std::atomic<bool> stopRequested = false;
    std::atomic<std::thread::id> dispatcher;

    Ticks lastTick = 0;
    uint32_t passCount = 0;
};

PerRun<Ring> ring;

uint32_t RingSize() {
    uint32_t size = 0;
    for (uint16_t mid = 0; mid < MAX_MID_NUM; ++mid) {
        const uint32_t quota = VOS_GetModule(MID{mid}).quota;
        size += quota != 0 ? quota : kRuntimeQuota;
    }
    return size;
}

void UnlockAndWake(std::unique_lock<Mutex>& guard) {
    const bool waiting = std::exchange(ring->dispatcherWaiting, false);
    guard.unlock();
    if (waiting) ring->TaskEvent.Set();
}

// Most ticks of an idle node have nothing to fire. Those only move the clocks, and are caught up at the next wake-up.
void VOS_TickCallback() {
    std::unique_lock guard(ring->mutex);
    ring->tickPending = true;
    if (!ring->dispatcherWaiting) return;
    VOS_UpdateTime();
    const Ticks unserved = VOS_Ticks() - ring->lastTick;
    if (unserved >= kMaxUnservedTicks || TIMER_HasWorkWithin(unserved)) UnlockAndWake(guard);
}

void WaitForWork() {
    {
        const std::lock_guard guard(ring->mutex);
        if (!ring->Empty() || ring->tickPending || ring->stopRequested) return;
        ring->dispatcherWaiting = true;
    }
    ring->TaskEvent.Wait();
}

using Batch = std::array<MSG*, kBatchSize>;

std::span<MSG*> TakeBatch(Batch& batch) {
    const std::lock_guard guard(ring->mutex);
    size_t count = 0;
    for (; count < kBatchSize && !ring->Empty(); ++count) {
        batch[count] = ring->slots[ring->head];
        ring->head = ring->After(ring->head);
        --ring->queuedFor[batch[count]->ToMid];
    }
    // Starting over keeps a lightly loaded ring within a few cache lines.
    if (ring->Empty()) ring->head = ring->tail = 0;
    return std::span(batch).first(count);
}

void Dispatch(MSG* queued) {
    if (!BLOCK_SetAllocated(queued)) {
        VOS_Assert(kMidMessage, "wmid:%d,%d:%d,%s,%s\n", queued->FromMid, queued->ToMid, queued->Type,
                   VOS_GetMidName(queued->FromMid), VOS_GetMidName(queued->ToMid));
        return;
    }
    MsgPtr message(queued);
    WatchDog_MarkMessage(*message);
    if (const MessageHandler handler = VOS_GetModule(message->ToMid).onMessage) {
        VOS_SurviveOutOfMemory(message->ToMid, [&] { handler(message); });
    }
}

// False when the ring was empty.
bool DispatchBatch() {
    Batch batch;
    const std::span<MSG*> taken = TakeBatch(batch);
    for (MSG* message : taken) Dispatch(message);
    return !taken.empty();
}

void RunTimers() {
    VOS_UpdateTime();
    const Ticks elapsed = VOS_Ticks() - std::exchange(ring->lastTick, VOS_Ticks());
    if (elapsed == 0) return;
    WatchDog_Mark(kMidSystem);
    TIMER_ProcessTicks(elapsed);
}

void BeginPass() {
    ++ring->passCount;
    WatchDog_MarkPass();
}

bool CreateRing() {
    try {
        ring.Create();
    } catch (const std::exception&) {
        VOS_Log(kMidSystem, "\r\n TaskEvent Event init failed!\r\n");
        return false;
    }
    VOS_Log(kMidSystem, "\r\nSystem create event for TaskEvent......\r\n");
    ring->lastTick = VOS_Ticks();
    return true;
}

}  // namespace

MsgPtr MSG_Alloc(MidAt from, size_t length) {
    void* block = length <= UINT16_MAX
                      ? BLOCK_AllocControlled(from.mid, BlockType::kMessage, length + kMessageOverheadBytes, from.where)
                      : nullptr;
    if (block == nullptr) {
        VOS_Assert(kMidMessage, "%s(Len = %u)%s:%u", VOS_GetMidName(from.mid), static_cast<unsigned>(length),
                   from.where.file, from.where.line);
        return nullptr;
    }
    return MsgPtr(new (block) MSG{{.FromMid = from.mid, .Len = static_cast<uint16_t>(length)}});
}

bool MSG_Send(MsgPtr message) {
    if (!message) return VOS_Assert(kMidMessage);
    const MID to = message->ToMid;
    if (to >= MAX_MID_NUM) return VOS_Assert(kMidMessage, "wMid:%d >= MAX_MID_NUM:%d\n", to, MAX_MID_NUM);

    std::unique_lock guard(ring->mutex);
    if (ring->After(ring->tail) == ring->head) {
        guard.unlock();
        return VOS_Assert(kMidMessage, "%s", VOS_GetMidName(to));
    }
    ring->slots[ring->tail] = message.release();
    ring->tail = ring->After(ring->tail);
    ++ring->queuedFor[to];
    UnlockAndWake(guard);
    return true;
}

uint32_t MSG_CountQueued() {
    const std::lock_guard guard(ring->mutex);
    const auto size = static_cast<uint32_t>(ring->slots.size());
    return (ring->tail + size - ring->head) % size;
}

uint32_t MSG_RingCapacity() { return static_cast<uint32_t>(ring->slots.size()); }

uint32_t MSG_CountQueued(MID to) {
    const std::lock_guard guard(ring->mutex);
    return ring->queuedFor[to];
}

void MSG_DropQueued() {
    if (!ring) return;
    Batch batch;
    for (auto taken = TakeBatch(batch); !taken.empty(); taken = TakeBatch(batch)) {
        for (MSG* message : taken) BLOCK_Free(message);
    }
}

bool VOS_IsDispatcherThread() {
    return ring && ring->dispatcher.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

bool VOS_IsOutsideDispatcher() {
    return ring && ring->dispatcher.load(std::memory_order_relaxed) != std::thread::id() && !VOS_IsDispatcherThread();
}

void VOS_MainLoop() {
    // However long the start-up took, the wheel goes on from here, as the timers started during it do. Only then is
    // this thread the dispatcher, so that a start from another thread is never placed against the wheel of the
    // start-up.
    TIMER_SetWheelToClock();
    ring->lastTick = VOS_Ticks();
    ring->dispatcher = std::this_thread::get_id();
    MEM_PrintTable();

    const platform::Ticker ticker(std::chrono::milliseconds(kMillisPerTick), VOS_TickCallback);
    while (!ring->stopRequested) {
        BeginPass();
        if (ring->tickPending.exchange(false)) RunTimers();
        while (DispatchBatch() && !ring->tickPending && !ring->stopRequested) {
        }
        WaitForWork();
    }
}

void VOS_StopDispatcher() {
    std::unique_lock guard(ring->mutex);
    ring->stopRequested = true;
    UnlockAndWake(guard);
}

void VOS_RunPass() {
    ring->dispatcher = std::this_thread::get_id();
    BeginPass();
    RunTimers();
    while (DispatchBatch()) {
    }
}

uint32_t VOS_TakePassCount() { return std::exchange(ring->passCount, 0); }

bool MSG_Init(int phase) {
    switch (phase) {
        case kPhaseCreate: return CreateRing();
        case kPhaseEstimate:
            MEM_Plan(RingSize() * sizeof(void*));
            MEM_Plan(MAX_MID_NUM * sizeof(uint32_t));
            return true;
        case kPhaseRuntime:
            ring->slots = MEM_AllocTable<MSG*>(kMidMessage, RingSize(), "Mid Message Queue Control");
            ring->queuedFor = MEM_AllocTable<uint32_t>(kMidMessage, MAX_MID_NUM, "Mid Message Num");
            return !ring->slots.empty() && !ring->queuedFor.empty();
        case kPhaseLateModules:
            return TIMER_Start(TIMER_Create(kMidMessage, nullptr), kIdleTimerPeriodMs, TimerMode::kPeriodic);
        default: return true;
    }
}

bool MSG_OnMessage(MsgPtr& message) { return message->ToMid == kMidMessage || VOS_Assert(kMidMessage); }

}  // namespace orx
