// How many segments a channel may have in flight.
#include <algorithm>

#include "common/public.h"
#include "tunnel/eeap/channel.h"

namespace orx::eeap {
namespace {

constexpr uint16_t kMinWindow = 300;
constexpr uint16_t kMaxWindow = 1200;
constexpr int kCloseMargin = 2;
constexpr int kReopenMargin = 80;
// The last fifth of the pool is shared out in small portions. Otherwise a few dozen streams with slow readers would
// take all of it, and stop every other stream and all incoming data with them.
constexpr int kNarrowWindow = 16;

uint16_t WindowTowards(QvrpAddr peer) {
    const auto route = FindRoute(peer);
    if (!route || route->channelWindow == 0) return kMaxWindow;
    return std::clamp(route->channelWindow, kMinWindow, kMaxWindow);
}

bool HasRoom(Channel& channel, int margin) {
    SendSide& send = channel.send;
    if (send.window == 0) send.window = WindowTowards(channel.peer);
    if (BLOCK_HasFreeHalf()) return send.InFlight() <= send.window - margin;
    if (!IsWindowNarrowed()) return send.InFlight() <= send.window / 2 - margin;
    return BLOCK_HasFreeTenth() && send.InFlight() < kNarrowWindow;
}

}  // namespace

bool IsWindowNarrowed() { return !BLOCK_HasFreeFifth(); }

void CloseWindow(Channel& channel) {
    SendSide& send = channel.send;
    if (!std::exchange(send.windowOpen, false)) return;
    QVRP_HoldDestination(channel.peer, true);
    if (send.pushed > kBulkSegments) send.heldUpInBulk = true;
}

void CloseWindowIfFull(Channel& channel) {
    if (!HasRoom(channel, kCloseMargin)) CloseWindow(channel);
}

void ReopenWindowIfRoom(Channel& channel) {
    if (channel.send.windowOpen || !HasRoom(channel, kReopenMargin)) return;
    channel.send.windowOpen = true;
    QVRP_HoldDestination(channel.peer, false);
}

void TellIfWritable(const Channel& channel, bool wasBlocked) {
    if (!wasBlocked || channel.IsWriteBlocked() || channel.phase != Phase::kOpen) return;
    Trace(channel, "write CALLBACK.[%u]\r\n", VOS_Ticks());
    state->owner.onWritable(channel.session);
}

}  // namespace orx::eeap
