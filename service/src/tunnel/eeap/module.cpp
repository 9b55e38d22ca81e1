// EEAP as a module of the runtime.
#include "tunnel/eeap/channel.h"

namespace orx::eeap {

PerRun<State> state;

namespace {

constexpr uint32_t kStatisticsEverySeconds = 10;

void EEAP_OnSecondTimer() {
    const LockGuard guard(StreamLock());
    ReportMemoryPressure();
    ForgetOldReleases();
    if (++state->secondsRun % kStatisticsEverySeconds == 0) ReportStatistics();
}

bool OnDrained(ChannelIndex index) {
    const LockGuard guard(StreamLock());
    Channel* channel = state->channels.Find(index);
    if (channel != nullptr && IsDrained(*channel)) EndChannel(*channel, StreamEnd::kComplete);
    return true;
}

}  // namespace
}  // namespace orx::eeap

namespace orx {

using eeap::state;

void EEAP_SetOwner(const ChannelOwner& owner) { state->owner = owner; }

LOCK_NO StreamLock() { return state->lock; }

uint32_t EEAP_CountChannels() { return state->channels.Count(); }

void EEAP_SetTrace(bool on) {
    const LockGuard guard(StreamLock());
    state->tracing = on;
}

bool EEAP_Init(int phase) {
    if (phase == kPhaseCreate) state.Create();
    if (phase == kPhaseModules) {
        state->lock = INT_CreateLock();
        if (state->lock == LOCK_NO::kNone || !TIMER_AddSecondTimer(kMidEeap, eeap::EEAP_OnSecondTimer)) {
            return VOS_Assert(kMidEeap);
        }
    }
    return state->channels.Init(phase);
}

bool EEAP_OnMessage(MsgPtr& message) {
    switch (message->FromMid) {
        case kMidQvrp: return eeap::EEAP_OnSegment(message);
        case kMidEeap: return eeap::OnDrained(message->Body<ChannelIndex>());
        case kMidTimer: return true;
        default: return VOS_Assert(kMidEeap);
    }
}

}  // namespace orx
