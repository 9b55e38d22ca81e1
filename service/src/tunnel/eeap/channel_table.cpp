// The channel records, and the two tables that find them by number.
#include "common/node.h"
#include "overlay/dtct.h"
#include "tunnel/eeap/channel.h"

namespace orx::eeap {
namespace {

constexpr Millis kChannelTimerMillis = 500;

// Numbers go round the whole range, so that late segments of a channel do not meet a successor under its number.
ChannelNo TakeLocalNo(QvrpAddr peer) {
    static_assert(kChannelCapacity < kUnknownChannelNo, "the search must end");
    while (true) {
        const ChannelNo number = state->nextLocalNo++;
        if (number != kUnknownChannelNo && !state->byLocalNo.Contains({peer, number})) return number;
    }
}

Channel* FindIn(const KeyedSet<NumberKey, ChannelIndex>& table, NumberKey key) {
    const ChannelIndex* index = table.Find(key);
    return index != nullptr ? state->channels.Find(*index) : nullptr;
}

}  // namespace

std::variant<Channel*, ConnectError> NewChannel(QvrpAddr peer, uint32_t peerInstance, bool activeOpener) {
    Channel* channel = state->channels.Create();
    if (channel == nullptr) return ConnectError::kNoFreeChannel;
    channel->peer = peer;
    channel->peerInstance = peerInstance;
    channel->activeOpener = activeOpener;
    channel->localNo = TakeLocalNo(peer);
    Trace(*channel, "new.[%u]\r\n", VOS_Ticks());

    const bool entered = state->byLocalNo.Put({peer, channel->localNo}, channel->index) != nullptr;
    if (entered && state->channels.StartTimer(*channel, kChannelTimerMillis)) {
        Trace(*channel, "timerStart.[%u]\r\n", VOS_Ticks());
        return channel;
    }
    DeleteChannel(*channel);
    return entered ? ConnectError::kNoTimer : ConnectError::kNoMemory;
}

void DeleteChannel(Channel& channel, Where where) {
    Trace(channel, "delete[%s:%u].[%u]\r\n", where.file, where.line, VOS_Ticks());
    if (!channel.send.windowOpen) QVRP_HoldDestination(channel.peer, false);
    state->byLocalNo.Erase({channel.peer, channel.localNo});
    // A peer that has restarted may since have given the same number to a newer channel.
    if (FindByRemoteNo(channel.peer, channel.remoteNo) == &channel) {
        state->byRemoteNo.Erase({channel.peer, channel.remoteNo});
    }
    state->channels.Retire(channel.index);
}

bool SetRemoteNo(Channel& channel, ChannelNo number) {
    if (number == kUnknownChannelNo || state->byRemoteNo.Put({channel.peer, number}, channel.index) == nullptr) {
        return VOS_Assert(kMidEeap);
    }
    channel.remoteNo = number;
    Trace(channel, "get REMOTE.[%u]\r\n", VOS_Ticks());
    return true;
}

Channel* FindByLocalNo(QvrpAddr peer, ChannelNo number) { return FindIn(state->byLocalNo, {peer, number}); }
Channel* FindByRemoteNo(QvrpAddr peer, ChannelNo number) { return FindIn(state->byRemoteNo, {peer, number}); }

bool IsRemoteNoReused(const Channel& channel) {
    return channel.remoteNo != kUnknownChannelNo && FindByRemoteNo(channel.peer, channel.remoteNo) != &channel;
}

uint32_t LatestPeerStamp(const Channel& channel) {
    if (channel.activeOpener && channel.peer == REMOTE_NA_QVRP_ADDR) return DTCT_GetHomeNodeStamp();
    const auto route = FindRoute(channel.peer);
    return route ? route->peerStamp : 0;
}

Channel* FindOwned(ChannelIndex index, SessionIndex session, Where where) {
    Channel* channel = state->channels.Find(index);
    if (channel != nullptr && channel->phase == Phase::kOpen && channel->session == session) return channel;
    VOS_Assert({kMidEeap, where}, "[channel = %u, qproxy = %u].[%u]\r\n", index, session, VOS_Ticks());
    return nullptr;
}

std::optional<DestinationSnapshot> FindRoute(QvrpAddr peer) {
    if (NODE_IsLocalAddress(peer)) return DestinationSnapshot{.address = peer, .reachable = true};
    return QVRP_FindDestination(peer);
}

}  // namespace orx::eeap
