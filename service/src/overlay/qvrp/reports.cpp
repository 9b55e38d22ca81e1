// The counters and flags that DTCT, CS and DEV_MON read.
#include "common/node.h"
#include "overlay/qvrp/state.h"
#include "platform/address.h"

namespace orx {

using namespace qvrp;

void qvrp::QVRP_AddTrafficCounters(QvrpAddr address, TrafficCounters added) {
    const QvrpAddr key = QVRP_NormalizeAddress(address);
    if (TrafficCounters* counters = state->traffic.Find(key)) {
        counters->sent += added.sent;
        counters->received += added.received;
    } else if (state->traffic.Put(key, added) == nullptr) {
        VOS_Assert(kMidQvrp);
    }
}

void QVRP_CountSentFrame(const FRAME_HEADER& header) {
    const QvrpAddr ua = LOCAL_QVRP_ADDR_UA;
    if (HasRoles(ua) && !NODE_IsHomeProxy()) return;
    if (QVRP_NormalizeAddress(header.source) != QVRP_NormalizeAddress(ua)) return;
    const Destination* destination = FindDestination(header.destination);
    if (destination != nullptr && destination->info.flags.accounting) {
        QVRP_AddTrafficCounters(header.destination, {.sent = header.length});
    }
}

std::string QVRP_DumpTrafficCounters() {
    LockGuard guard(state->lock);
    const KeyedSet<QvrpAddr, TrafficCounters> traffic = std::move(state->traffic);
    guard.Unlock();

    std::string text;
    for (const auto& [address, counters] : traffic) {
        if (counters.sent == 0 || counters.received == 0) continue;
        if (!text.empty()) text += '|';
        text += platform::FormatIpv4(address) + ',' + std::to_string(counters.sent) + ',' +
                std::to_string(counters.received) + ",0";
    }
    return text;
}

void QVRP_RequestUpload(QvrpAddr address, UploadMark mark) {
    const LockGuard guard(state->lock);
    Destination* destination = FindDestination(address);
    if (destination == nullptr) return;
    switch (mark) {
        case UploadMark::kPassOn: destination->uploadRequested = true; return;
        case UploadMark::kNoted: destination->uploadNoted = true; return;
    }
}

bool QVRP_TakeUploadRequest(QvrpAddr address) {
    const LockGuard guard(state->lock);
    Destination* destination = FindDestination(address);
    return destination != nullptr && std::exchange(destination->uploadRequested, false);
}

void QVRP_SetAccountingStarted() {
    const LockGuard guard(state->lock);
    state->accountingStarted = true;
}

bool QVRP_TakeAccountingStarted() {
    const LockGuard guard(state->lock);
    return std::exchange(state->accountingStarted, false);
}

UaTraffic QVRP_GetUaTraffic() {
    const LockGuard guard(state->lock);
    return state->uaTraffic;
}

void QVRP_ResetUaFrameCount() {
    const LockGuard guard(state->lock);
    state->uaTraffic.frames = 0;
}

UaCensus QVRP_GetUaCensus() {
    const LockGuard guard(state->lock);
    return state->census;
}

}  // namespace orx
