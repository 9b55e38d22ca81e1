// The proxy on the home node, between a scripted device and real sockets.
#include "channel_rig.h"
#include "common/node.h"
#include "support/transport/peer.h"
#include "transport/qtcp_event.h"
#include "tunnel/eeap/channel.h"
#include "tunnel/local_access.h"
#include "tunnel/qproxy.h"

namespace orx::test::stream {
namespace {

using enum FRAME_CLASS;

struct Permission {
    bool openToAll = false;
    bool targetIsLocal = false;
    bool whitelisted = false;
} permission;

class HomeSide : public ChannelRig {
protected:
    static void SetUpTestSuite() { StartNetworkingOnce(); }

    void SetUp() override {
        INSTALLATION_Set(MakeTestInstallation());
        permission = {};
        LOCAL_ACCESS_SetHooks(
            {.isOpenToAll = [] { return permission.openToAll; },
             .isLocalAddress =
                 [](platform::Ipv4Address address) {
                     return permission.targetIsLocal && address == platform::kIpv4Loopback;
                 },
             .isWhitelisted = [](QvrpAddr node) { return permission.whitelisted && node == kDevice; }});
        Start({{kMidQproxy, QPROXY_Init, QPROXY_OnMessage}, {kMidQtcp, QTCP_Init, QTCP_OnMessage}});
        REMOTE_NA_QVRP_ADDR = kHomeProxyAddress;
    }

    // Returns whether the request was taken.
    bool Request(const Bytes& request) {
        device = {.isOpener = true, .ownNo = static_cast<uint16_t>(device.ownNo + 1), .remoteNo = 0xFFFF};
        device.Write(request);
        release.reset();
        arrived.clear();
        Collect();
        return device.remoteNo != 0xFFFF;
    }
    bool RequestPort(uint16_t port) { return Request(Join({Hex("0205a8c0 0100007f 50c3"), Le(port, 2)})); }
    Peer Open() {
        EXPECT_TRUE(RequestPort(server.Port()));
        return server.Accept(*runtime);
    }

    // Takes in, as the device, what the home node has sent on the latest channel.
    void Collect() {
        for (const Sent& segment : TakeSent()) {
            if (segment.wReceiverNo != device.ownNo) continue;
            device.remoteNo = segment.wSenderNo;
            if (segment.frameClass == kRelease) release = segment;
            if (segment.frameClass != kData) continue;
            arrived += AsText(segment.data);
            lastArrived = segment.wForwardPN;
        }
    }

    bool RunUntil(Peer& target, const std::function<bool()>& done) {
        return runtime->RunUntil([&] {
            if (target.socket.IsOpen()) target.Pump();
            Collect();
            return done();
        });
    }

    void ExpectNothingLeft() {
        EXPECT_TRUE(runtime->RunUntil([] { return QPROXY_CountSessions() == 0 && QTCP_CountSockets() == 0; }));
        EXPECT_EQ(EEAP_CountChannels(), 0U);
    }

    PeerServer server;
    ChannelPeer device;
    std::string arrived;
    eeap::PacketNo lastArrived = 0xFFFF;
    std::optional<Sent> release;
};

TEST_F(HomeSide, RelaysADownloadLargerThanTheWindowAndThenTheTargetsClose) {
    Peer target = Open();
    const std::string download(AsText(Pattern(4000 * kSegmentBytes)));
    target.unsent = download;
    ASSERT_TRUE(RunUntil(target, [&] { return lastArrived == 1198; }));

    ASSERT_TRUE(RunUntil(target, [&] {
        if (target.socket.IsOpen() && target.Write()) target.socket.Close();
        device.Ack(lastArrived);
        return release.has_value();
    }));
    EXPECT_TRUE(arrived == download);
    EXPECT_EQ(release->wBackwardPN, lastArrived - 1);
    device.Release();
    ExpectNothingLeft();
    EXPECT_EQ(runtime->log.Asserts(), 0U);
    EXPECT_EQ(QPROXY_GetTargetTraffic().fromTargetsBytes, download.size());
}

// As a server that refuses an upload does; the port reports the failed send before the answer or after it.
TEST_F(HomeSide, PassesOnTheAnswerOfATargetThatResetsAnUploadAndThenACompleteEnd) {
    const std::string answer(AsText(Pattern(576)));
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        Peer target = Open();
        for (size_t index = 0; index < 1000; ++index) device.Write(Pattern(kSegmentBytes, index * kSegmentBytes));
        ASSERT_TRUE(runtime->RunUntil([&] { return target.socket.WaitReadable(std::chrono::milliseconds(0)); }));
        target.unsent = answer;
        ASSERT_TRUE(target.Write());
        target.Reset();

        ASSERT_TRUE(runtime->RunUntil([&] {
            Collect();
            device.Ack(lastArrived);
            return release.has_value();
        }));
        EXPECT_TRUE(arrived == answer) << arrived.size() << " bytes";
        EXPECT_EQ(release->wBackwardPN, static_cast<eeap::PacketNo>(lastArrived - 1)) << "a cut claims one more";
        device.Release();
        ExpectNothingLeft();
    }
}

TEST_F(HomeSide, DeliversAnUploadThatIsOverBeforeTheTargetHasAccepted) {
    ASSERT_TRUE(RequestPort(server.Port()));
    for (size_t index = 0; index < 1000; ++index) device.Write(Pattern(kSegmentBytes, index * kSegmentBytes));
    device.Release();

    Peer target = server.Accept(*runtime);
    ASSERT_TRUE(RunUntil(target, [&] { return target.input != Peer::Input::kOpen; }));
    EXPECT_EQ(target.input, Peer::Input::kClosed);
    EXPECT_TRUE(target.received == AsText(Pattern(1000 * kSegmentBytes)));
    target.socket.Close();
    ExpectNothingLeft();
    EXPECT_EQ(runtime->log.Asserts(), 0U);
    EXPECT_EQ(QPROXY_GetTargetTraffic().toTargetsBytes, 1000 * kSegmentBytes);
    REMOTE_NA_QVRP_ADDR = kHome;
    target = Open();
    device.Write(Hex("01"));
    ASSERT_TRUE(RunUntil(target, [&] { return !target.received.empty(); }));
    EXPECT_EQ(QPROXY_GetTargetTraffic().toTargetsBytes, 1000 * kSegmentBytes) << "not a home proxy";
}

TEST_F(HomeSide, ResetsTheTargetWhenTheStreamIsCut) {
    Peer target = Open();
    device.Write(Hex("01"));
    ASSERT_TRUE(RunUntil(target, [&] { return !target.received.empty(); }));
    ++device.next;
    device.Release();
    ASSERT_TRUE(RunUntil(target, [&] { return target.input != Peer::Input::kOpen; }));
    EXPECT_EQ(target.input, Peer::Input::kReset);
    ExpectNothingLeft();
}

TEST_F(HomeSide, CutsTheStreamAtOnceWhenThePortIsClosed) {
    const platform::Socket notListening = BoundSocket(platform::SocketKind::kStream);
    RequestPort(PortOf(notListening));
    ASSERT_TRUE(runtime->RunUntil([&] {
        Collect();
        return release.has_value();
    }));
    EXPECT_EQ(release->wBackwardPN, 0) << "an empty but complete stream would name 0xFFFF";
    device.Release();
    ExpectNothingLeft();
}

// EEAP names only sessions that hold a channel, so these calls can come only through its record of the proxy's calls.
TEST_F(HomeSide, RefusesWithAnAssertLineAChannelCallForASessionThatHasGone) {
    Peer target = Open();
    ++device.next;
    device.Release();
    ASSERT_TRUE(RunUntil(target, [&] { return target.input != Peer::Input::kOpen; }));
    ExpectNothingLeft();

    const ChannelOwner owner = eeap::state->owner;
    const struct {
        const char* call;
        std::function<void(SessionIndex)> tell;
    } calls[] = {
        {"writable", owner.onWritable},
        {"data", owner.onData},
        {"released", [&](SessionIndex session) { owner.onReleased(session, StreamEnd::kCut); }},
    };
    // The first slot is the one that the ended session had.
    for (const SessionIndex session : {SessionIndex{0}, kSessionSlots}) {
        for (const auto& [call, tell] : calls) {
            runtime->log.Clear();
            {
                const LockGuard guard(StreamLock());
                tell(session);
            }
            EXPECT_EQ(runtime->log.Asserts(), 1U) << call << " " << session;
        }
    }
    EXPECT_EQ(QPROXY_CountSessions(), 0U);

    target = Open();
    device.Write(Hex("01"));
    ASSERT_TRUE(RunUntil(target, [&] { return !target.received.empty(); }));
}

TEST_F(HomeSide, AdmitsOnlyWellFormedRequestsThatTheLocalAccessRuleAllows) {
    EXPECT_FALSE(Request(Hex("0205a8c0 0100007f 50c3 50")));
    for (const Permission allowed : {Permission{}, Permission{.openToAll = true, .targetIsLocal = true},
                                     Permission{.targetIsLocal = true, .whitelisted = true}}) {
        permission = allowed;
        Open();
    }

    permission = {.targetIsLocal = true};
    for (int count = 0; count < 1001; ++count) ASSERT_TRUE(!RequestPort(server.Port()) && release);
    EXPECT_EQ(runtime->log.Count("[na_local_access qproxy]"), 2U);
    EXPECT_TRUE(
        runtime->log.Has("is_home_proxy:1, get_local_access_switch:0, is_local_ip:1, ip:127.0.0.1, count:1001"));
}

}  // namespace
}  // namespace orx::test::stream
