/*
 * Runs DTCT on a simulated overlay node, first as the device that probes its home node and then as
 * the home node that answers. PacketPeer plays the other side, so the tests see the frames as sent
 * and can return altered ones. Probing follows simulated time, and most device tests begin by
 * answering the first probes, from which the later intervals are counted. The expected bodies are
 * written as little-endian bytes.
 */
#include "overlay/dtct.h"

#include <gtest/gtest.h>

#include "common/settings.h"
#include "overlay/latency_probe.h"
#include "overlay/qvrp.h"
#include "overlay/qvtp.h"
#include "support/overlay/packet_peer.h"

namespace orx::test {
namespace {

using namespace std::chrono_literals;

constexpr uint8_t kProbeClass = 8;
constexpr QvrpAddr kDevice = 0x0A000300;
constexpr QvrpAddr kHome = 0x0A000501;
constexpr uint32_t kHomeStamp = 0x55667788;

// Offsets in a probe's frame.
constexpr size_t kBodyAt = 40;
constexpr size_t kSequenceAt = kBodyAt + 8;
constexpr size_t kKindAt = kBodyAt + 10;
constexpr size_t kDeviceStampAt = kBodyAt + 12;
constexpr size_t kHomeStampAt = kBodyAt + 16;
constexpr size_t kPathWordAt = kBodyAt + 32;

// The numbers run from 0 to 0xFFFE, a cycle of 0xFFFF, and the difference takes the shorter way
// round: 0x8000 - 0xFFFF = -0x7FFF.
TEST(ProbeSequence, WrapsAfterFffe) {
    EXPECT_EQ(DTCT_SeqDiff(0xFFFE, 0), -1);
    EXPECT_EQ(DTCT_SeqDiff(0, 0xFFFE), 1);
    EXPECT_EQ(DTCT_SeqDiff(0x7FFF, 0), 0x7FFF);
    EXPECT_EQ(DTCT_SeqDiff(0x8000, 0), -0x7FFF);
}

// The priority fills the top byte and the latency the 24 bits below, so {40, 2} gives 0x02000028.
// A latency of 0x7000000 needs more than 24 bits and must not change the 2. An empty hint is
// written as 3000 ms with priority 0xFF.
TEST(ProbePathHint, ASlowPathDoesNotSpillIntoThePriority) {
    EXPECT_EQ(EncodePathHint({40, 2}), 0x02000028U);
    EXPECT_EQ(EncodePathHint({}), 0xFF000BB8U);
    EXPECT_EQ(ParsePathHint(EncodePathHint({0x7000000, 2})).priority, 2);
    EXPECT_FALSE(ParsePathHint(0xFFFFFFFF).latencyMillis);
}

// Global so that hooks without captures can count in it; the fixture resets it for each test.
// proxyStarts counts attempts, including those that fail.
struct HookCalls {
    int proxyStarts = 0;
    int dnsFlushes = 0;
    int reconnects = 0;
    bool proxyFails = false;
} calls;

class DtctDevice : public testing::Test {
protected:
    DtctDevice() {
        calls = {};
        DTCT_SetHooks({[] { return ++calls.proxyStarts > 0 && !calls.proxyFails; }, [] { ++calls.dnsFlushes; },
                       [] { ++calls.reconnects; }});
        SETTINGS_Update([](HostSettings& settings) { settings.account.kind = 5; });
        const CS_CONNECTION link{kHome, platform::kIpv4Loopback, static_cast<uint32_t>(LinkType::kTcp), home.Listen()};
        const CS_ROUTE route{kHome, kHome};
        // The chain stops at the first step that fails: the link must exist before the route that
        // uses it, and both before the transport starts.
        EXPECT_TRUE(QVTP_CsConnectionAddAdjacent({&link, 1}) && QVRP_CsApplyRoutes({&route, 1}) && QVTP_Start({}));
        home.Welcome();
        DTCT_SetBandwidthLimits(1000, 2000000);
        EXPECT_TRUE(DTCT_Start());
    }
    // The hooks belong to the module and not to the fixture, so they are taken out before the next
    // test.
    ~DtctDevice() override { DTCT_SetHooks({}); }

    std::vector<Bytes> ProbesIn(std::chrono::seconds time) {
        home.Live(time);
        return home.Collect(kProbeClass);
    }
    // Sends the probe's 68 payload bytes back with the addresses exchanged. The sequence and the
    // device's stamp stay as they were, which is how the device knows the answer as its own; only
    // the kind bytes and the home node's stamp are replaced.
    static Bytes AnswerTo(const Bytes& probe, uint32_t homeStamp = kHomeStamp) {
        const Bytes answer = Frame(kPlainFlags, kProbeClass, kHome, kDevice, Slice(probe, 16, 68));
        return Patched(Patched(answer, kKindAt, Hex("05 BC")), kHomeStampAt, Le(homeStamp, 4));
    }
    // Answers this probe and those that follow at once; returns how many there were.
    int AnswerAll(std::vector<Bytes> probes, uint32_t homeStamp = kHomeStamp) {
        // Counts rounds: only the last probe of each batch is answered, and an answer may bring
        // out the next probe at once. The limit of ten ends the loop if probing never calms down.
        int answered = 0;
        for (; !probes.empty() && answered < 10; probes = home.Collect(kProbeClass), ++answered) {
            home.Deliver(AnswerTo(probes.back(), homeStamp));
        }
        return answered;
    }

    // The order of these members matters, because `runtime` and `home` both refer to the node.
    OverlayNode node{{kDevice, kDevice + 1, kHome}, {{kMidDtct, DTCT_Init, DTCT_OnMessage}}};
    TestRuntime& runtime = node.runtime;
    PacketPeer home{node, kHome};
};

TEST_F(DtctDevice, ProbesEverySecondUntilTheFirstAnswer) {
    const std::vector<Bytes> probes = ProbesIn(59s);
    ASSERT_EQ(probes.size(), 59U);
    // The third probe, so its number is 2. B004 is the window of 1200, and E8030000 and 80841E00
    // are the limits 1000 and 2000000 set by the fixture. The last 12 bytes are copied from the
    // probe itself and so are not checked here.
    const Bytes body = Join({Hex("00 01 1000 0000 B004 0200 05 94 44332211 01000000 E8030000 80841E00 00000000"),
                             Slice(probes[2], kPathWordAt, 12)});
    EXPECT_EQ(probes[2], Frame(kLearnFlags, kProbeClass, kDevice, kHome, EeppPayload(body)));
    EXPECT_TRUE(DTCT_GetSilentHomeNodes().empty());

    // Makes 121 s without an answer, enough for two reports of 60 s each.
    const std::vector<Bytes> later = ProbesIn(62s);
    EXPECT_EQ(runtime.log.Count("connect to na fail: 60s["), 2U);
    EXPECT_EQ(DTCT_GetSilentHomeNodes(), std::vector{kHome});
    EXPECT_FALSE(DTCT_IsHomeNodeHeard());
    AnswerAll(later);
    EXPECT_TRUE(DTCT_GetSilentHomeNodes().empty());
}

TEST_F(DtctDevice, TheFirstAnswerStartsTheProxyAndThenProbingCalmsDown) {
    // One answer to the regular probe and three to the probes that follow it at once, which uses
    // up the numbers 0 to 3. The next regular probe is therefore number 4.
    EXPECT_EQ(AnswerAll(ProbesIn(1s)), 4);
    EXPECT_EQ(calls.proxyStarts, 1);
    EXPECT_EQ(DTCT_GetHomeNodeStamp(), kHomeStamp);
    EXPECT_TRUE(DTCT_IsHomeNodeHeard());
    const DestinationSnapshot destination = QVRP_FindDestination(kHome).value();
    EXPECT_TRUE(destination.flags.acceptsSplitPackets && destination.flags.fixedRoute);
    EXPECT_EQ(destination.channelWindow, 1200);

    // After the first answers the interval grows from one second to ten.
    EXPECT_TRUE(ProbesIn(9s).empty());
    const Bytes answer = AnswerTo(ProbesIn(1s).at(0));
    runtime.Advance(250ms);
    home.Deliver(answer);
    runtime.Advance(250ms);
    home.Deliver(answer);
    EXPECT_EQ(DTCT_GetRoundTripMillis(), 250U) << "the copy that came by a slower path does not count";
    EXPECT_EQ(DTCT_GetAnswerTime(4), VOS_Seconds());
    EXPECT_FALSE(DTCT_GetAnswerTime(5));
    EXPECT_EQ(runtime.log.Asserts(), 0U);
}

TEST_F(DtctDevice, APathWhoseLastAnswerIsOverFifteenSecondsOldIsChargedForItsWholeAge) {
    // Answered at once, so the path itself costs nothing.
    AnswerAll(ProbesIn(1s));
    const auto pathLatency = [](const Bytes& probe) {
        return ParsePathHint(ByteReader(probe, kPathWordAt).U32()).latencyMillis;
    };
    // At 10 s the last answer still counts as fresh. The second probe finds it 20 s old, past the
    // limit of 15, and reports all 20000 ms.
    EXPECT_EQ(pathLatency(ProbesIn(10s).at(0)), 0U);
    EXPECT_EQ(pathLatency(ProbesIn(10s).at(0)), 20000U);
}

TEST_F(DtctDevice, IgnoresAnswersThatAreNotItsOwnAndRetriesAFailedStart) {
    const Bytes answer = AnswerTo(ProbesIn(1s).at(0));
    // Each of these spoils one thing: the device's stamp, an address, the first byte of the body,
    // the field at offset 4, and last the length, which is four bytes short.
    home.Deliver(Patched(answer, kDeviceStampAt, Hex("00")));
    home.Deliver(Patched(answer, 8, Le(0x0A000701, 4)));
    home.Deliver(Patched(answer, kBodyAt, Hex("01")));
    home.Deliver(Patched(answer, kBodyAt + 4, Hex("FFFF")));
    home.Deliver(Frame(kPlainFlags, kProbeClass, kHome, kDevice, Slice(answer, 16, 64)));
    EXPECT_EQ(calls.proxyStarts, 0);

    calls.proxyFails = true;
    home.Deliver(answer);
    // A failed start leaves the stamp unset, so the next answer counts as the first one again and
    // makes the second attempt.
    EXPECT_EQ(DTCT_GetHomeNodeStamp(), 0U);
    calls.proxyFails = false;
    AnswerAll(ProbesIn(1s));
    EXPECT_EQ(calls.proxyStarts, 2);
    EXPECT_EQ(DTCT_GetHomeNodeStamp(), kHomeStamp);
}

TEST_F(DtctDevice, ARestartFlushesDnsEvenIfAChannelSawItFirst) {
    AnswerAll(ProbesIn(1s));
    // Stands for another channel that has already stored the new stamp. The answer must still be
    // seen as a restart: DNS is flushed once and the proxy is not started again.
    DTCT_SetHomeNodeStamp(kHomeStamp + 1);
    EXPECT_EQ(AnswerAll(ProbesIn(10s), kHomeStamp + 1), 4);
    EXPECT_EQ(calls.dnsFlushes, 1);
    EXPECT_EQ(calls.proxyStarts, 1);
}

TEST_F(DtctDevice, SilenceReplacesTheLinkAndThenTheConfiguration) {
    AnswerAll(ProbesIn(1s));
    // Silence is counted from the last answer. The first 30 s keep the ten-second rhythm, and the
    // next 29 s bring more probes.
    EXPECT_EQ(ProbesIn(30s).size(), 3U);
    EXPECT_EQ(ProbesIn(29s).size(), 5U);
    EXPECT_TRUE(DTCT_IsHomeNodeHeard());

    // At 63 s the home node counts as silent, and the peer must welcome a new connection. Another
    // 56 s makes 119, still without a reconnect; the next second brings it.
    runtime.Advance(4s);
    EXPECT_FALSE(DTCT_IsHomeNodeHeard());
    EXPECT_EQ(DTCT_GetSilentHomeNodes(), std::vector{kHome});
    home.Welcome();
    home.Live(56s);
    EXPECT_EQ(calls.reconnects, 0);
    home.Live(1s);
    EXPECT_EQ(calls.reconnects, 1);
}

TEST_F(DtctDevice, TrafficAndCompensationBringProbesForward) {
    AnswerAll(ProbesIn(1s));
    const Bytes data = Frame(kPlainFlags, 3, kHome, kDevice, Bytes(24));
    Bytes burst;
    // One frame short of the 1024 that bring a probe forward; the single frame after it completes
    // the count.
    for (int i = 0; i < 1023; ++i) burst.insert(burst.end(), data.begin(), data.end());
    home.Deliver(burst);
    EXPECT_TRUE(ProbesIn(1s).empty());
    home.Deliver(data);
    EXPECT_EQ(ProbesIn(2s).size(), 1U);

    // With this byte changed, two probes come within 6 s, where the ten-second rhythm would allow
    // one at most.
    home.Deliver(Patched(data, 5, Hex("1C")));
    EXPECT_EQ(ProbesIn(6s).size(), 2U);
}

class DtctHome : public testing::Test {
protected:
    // DTCT_Start is not called here: the home node answers from its message handler alone.
    DtctHome() {
        first.Join(node.Port());
        second.Join(node.Port());
    }

    // Asks for a window of 300 (2C01) and gives a path latency of 40 ms (28000000). The last eight
    // bytes have distinct values, so that the answer can be seen to return them unchanged.
    static Bytes Request(uint16_t sequence) {
        const Bytes body = Join({Hex("00 01 1000 0700 2C01"), Le(sequence, 2), Hex("45 96 0D0C0B0A 01000000"),
                                 Hex("E8030000 80841E00 00000000 28000000 0102030405060708")});
        return Frame(kLearnFlags, kProbeClass, kDevice, kHome, EeppPayload(body));
    }
    static std::vector<Bytes> Ask(PacketPeer& via, const Bytes& request) {
        via.Deliver(request);
        return via.Collect(kProbeClass);
    }
    static uint16_t Window() { return QVRP_FindDestination(kDevice).value().channelWindow; }

    OverlayNode node{{0, kHome, kHomeProxyAddress}, {{kMidDtct, DTCT_Init, DTCT_OnMessage}}};
    PacketPeer first{node, 0x0A000701};
    PacketPeer second{node, 0x0A000901};
};

TEST_F(DtctHome, AnswersEachCopyOnItsOwnConnection) {
    const Bytes answer = Ask(first, Request(9)).at(0);
    const Bytes body = Join({Hex("00 01 1000 0700 B004 0900 05 BC 0D0C0B0A 44332211 E8030000 80841E00 00000000"),
                             Slice(answer, kPathWordAt, 2), Hex("FFFF 0102030405060708")});
    EXPECT_EQ(answer, Frame(kPlainFlags, kProbeClass, kHome, kDevice, EeppPayload(body)));
    EXPECT_TRUE(QVRP_GetDestinationMark(kDevice));
    EXPECT_TRUE(second.Collect(kProbeClass).empty());

    // The same number by the other connection, now with a window of 500. It gets its own answer
    // there, but the window stays 300.
    EXPECT_EQ(Ask(second, Patched(Request(9), kBodyAt + 6, Le(500, 2))).size(), 1U);
    EXPECT_TRUE(first.Collect(kProbeClass).empty());
    EXPECT_EQ(Window(), 300) << "only the first copy sets the device's values";
}

TEST_F(DtctHome, AnswersAnOlderNumberOnlyAfterARestart) {
    Ask(first, Request(9));
    EXPECT_TRUE(Ask(first, Request(8)).empty());

    // The changed stamp marks a restarted device, so number 0 is accepted after 9. The zero after
    // the stamp takes the options away: the answer has 94 in place of BC, the mark is gone and the
    // window is back at 1200.
    const Bytes withoutOptions = Patched(Request(0), kDeviceStampAt, Hex("0E0C0B0A 00000000"));
    EXPECT_EQ(Slice(Ask(first, withoutOptions).at(0), kKindAt, 2), Hex("05 94"));
    EXPECT_FALSE(QVRP_GetDestinationMark(kDevice));
    EXPECT_EQ(Window(), 1200);
}

TEST_F(DtctHome, PassesAnUploadRequestOnInEveryAnswerToOneProbe) {
    Ask(first, Request(1));
    // The request shows as bit 0x80 on the kind, 0x05 becoming 0x85. It belongs to the probe's
    // number and not to the first answer sent, so both copies of 2 carry it and number 3 does not.
    QVRP_RequestUpload(kDevice, UploadMark::kPassOn);
    EXPECT_EQ(Ask(first, Request(2)).at(0)[kKindAt], 0x85);
    EXPECT_EQ(Ask(second, Request(2)).at(0)[kKindAt], 0x85);
    const Bytes next = Ask(first, Request(3)).at(0);
    EXPECT_EQ(Slice(next, kSequenceAt, 3), Hex("0300 05"));
}

}  // namespace
}  // namespace orx::test
