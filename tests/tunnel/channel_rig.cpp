#include "channel_rig.h"

#include "common/hash.h"
#include "common/node.h"
#include "common/public.h"
#include "overlay/dtct.h"
#include "overlay/qvrp.h"

namespace orx::test::stream {
namespace {

std::vector<Sent> sent;

bool Tap(MsgPtr& message) {
    if (message->FromMid != kMidQvrp) return EEAP_OnMessage(message);
    const eeap::Segment segment = eeap::ParseSegment(FRAME_Bytes(*message)).value();
    sent.push_back({segment, segment.frame.frameClass, Copy(FRAME_Bytes(*message)), Copy(segment.data)});
    return true;
}

}  // namespace

Bytes Pattern(size_t count, size_t offset) {
    static const Bytes period = [] {
        Bytes bytes(100003);
        uint32_t seed = 1;
        for (uint8_t& byte : bytes) byte = static_cast<uint8_t>((seed = seed * 1664525 + 1013904223) >> 24);
        return bytes;
    }();
    Bytes bytes(count);
    for (ByteWriter out(bytes); out.Remaining() > 0;) {
        const ByteView rest = ByteView(period).subspan((offset + out.Position()) % period.size());
        out.Bytes(rest.first(std::min(rest.size(), out.Remaining())));
    }
    return bytes;
}

void ChannelRig::Start(std::vector<Module> more, RuntimeOptions options) {
    runtime.reset();
    sent.clear();
    NODE_Reset(kOwnStamp);
    more.insert(more.end(), {{kMidHash, HASH_Init},
                             {kMidQvrp, QVRP_Init, QVRP_OnMessage},
                             {kMidDtct, DTCT_Init},
                             {kMidEeap, EEAP_Init, Tap}});
    runtime = std::make_unique<TestRuntime>(more, options);
    ASSERT_TRUE(runtime->Started());
    LOCAL_QVRP_ADDR_UA = kDevice;
    LOCAL_QVRP_ADDR_NA = REMOTE_NA_QVRP_ADDR = kHome;
    NODE_SetConfigured();
    DTCT_SetHomeNodeStamp(kPeerStamp);
}

void ChannelRig::TearDown() { runtime.reset(); }

std::vector<Sent> ChannelRig::TakeSent() {
    runtime->Pump();
    return std::exchange(sent, {});
}

std::vector<Sent> ChannelRig::TakeSent(FRAME_CLASS frameClass) {
    std::vector<Sent> segments = TakeSent();
    std::erase_if(segments, [&](const Sent& segment) { return segment.frameClass != frameClass; });
    return segments;
}

std::vector<MsgPtr> ChannelRig::LeaveFree(uint32_t percent) {
    std::vector<MsgPtr> taken;
    while (BLOCK_GetPacketPoolUsage().Free() > BLOCK_GetPacketPoolUsage().capacity * percent / 100) {
        taken.push_back(MSG_Alloc(kMidTun, kSegmentBytes));
    }
    return taken;
}

bool Inject(ByteView frame) {
    MsgPtr message = FRAME_Copy(kMidQvrp, frame);
    return EEAP_OnMessage(message);
}

Bytes ChannelPeer::Frame(FRAME_CLASS frameClass, eeap::PacketNo forward, const Bytes& data) const {
    const Bytes padding((4 - data.size() % 4) % 4);
    const bool isRelease = frameClass == FRAME_CLASS::kRelease;
    const eeap::PacketNo maxForward = isRelease ? 0 : next == 0 ? 1 : next;
    return Join({Hex(isOpener ? "fb78659a 71" : "fb78659a 31"), Le(static_cast<uint8_t>(frameClass) * 8U, 1),
                 Le(28 + data.size() + padding.size(), 2), Le(isOpener ? kDevice : kHome, 4),
                 Le(isOpener ? kHome : kDevice, 4), Le(isRelease ? 0 : flags, 1), Le(sendTimes, 1), Le(data.size(), 2),
                 Le(ownNo, 2), Le(remoteNo, 2), Le(forward, 2), Le(consumed, 2), Le(maxForward, 2),
                 Le(isRelease ? 0 : consumed + 1U, 2), Le(instance, 4), Le(remoteInstance, 4), data, padding,
                 Hex("ecab2137")});
}

void ChannelPeer::Ack(eeap::PacketNo upTo) {
    consumed = upTo;
    Inject(Frame(FRAME_CLASS::kAck, 65000));
}

void ChannelPeer::Nack(std::initializer_list<eeap::PacketNo> missing) const {
    Bytes list;
    for (const eeap::PacketNo number : missing) list = Join({list, Le(number, 2)});
    Inject(Frame(FRAME_CLASS::kNack, 65001, list));
}

void ChannelPeer::Release() const { ReleaseNaming(next == 0 ? 0xFFFF : eeap::Step(next, -2)); }

void ChannelPeer::ReleaseNaming(eeap::PacketNo backward) const {
    ChannelPeer releasing = *this;
    releasing.consumed = backward;
    Inject(releasing.Frame(FRAME_CLASS::kRelease, 65002));
}

}  // namespace orx::test::stream
