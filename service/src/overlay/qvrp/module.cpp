#include "overlay/qvrp/state.h"

namespace orx {

using namespace qvrp;

PerRun<State> qvrp::state;

namespace {

bool CreateTables() {
    state->lock = INT_CreateLock();
    state->slotsByAddress = HASH_Create(kMidQvrp, kDestinationCapacity, kDestinationCapacity);
    return state->lock != LOCK_NO::kNone && state->slotsByAddress != HashHandle::kNone &&
           TIMER_AddSecondTimer(kMidQvrp, QVRP_OnSecondTimer);
}

}  // namespace

bool QVRP_Init(int phase) {
    if (phase == kPhaseCreate) state.Create();
    if (phase == kPhaseEstimate) HASH_Plan(kDestinationCapacity, kDestinationCapacity);
    if (!state->destinations.Init(phase)) return VOS_Assert(kMidQvrp);
    return phase != kPhaseModules || CreateTables() || VOS_Assert(kMidQvrp);
}

LOCK_NO OverlayLock() { return state->lock; }

}  // namespace orx
