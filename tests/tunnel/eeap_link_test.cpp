// Two real channels, joined by a link that misbehaves.
#include <deque>
#include <functional>
#include <map>
#include <random>

#include "channel_rig.h"
#include "overlay/dtct.h"
#include "vos/os_clock.h"

namespace orx::test::stream {
namespace {

using namespace std::chrono_literals;

// One end's application. Its session index is its place in `ends`.
struct End {
    std::optional<ChannelIndex> channel;
    size_t toWrite = 0;
    size_t written = 0;
    bool wasAccepted = false;
    bool writable = false;
    size_t read = 0;
    size_t readPerTurn = 1 << 18;
    std::optional<size_t> closesAfterReading;
    std::optional<size_t> flushesAfterReading;
    std::optional<StreamEnd> end;
};
std::deque<End> ends;

class Link : public ChannelRig {
protected:
    void Begin(RuntimeOptions options = {}) {
        Start({}, options);
        ends.clear();
        inTransit_.clear();
        DTCT_SetHomeNodeStamp(kOwnStamp);
        EEAP_SetOwner(
            {.onRemoteConnect = [](ChannelIndex channel, ByteView request, QvrpAddr) -> std::optional<SessionIndex> {
                 End& end = ends[ByteReader(request).U32()];
                 // A late copy of the request may come when its stream is over.
                 if (std::exchange(end.wasAccepted, true)) return std::nullopt;
                 end.channel = channel;
                 end.writable = true;
                 return ByteReader(request).U32();
             },
             .onWritable = [](SessionIndex session) { ends[session].writable = true; },
             .onData = [](SessionIndex) {},
             .onReleased =
                 [](SessionIndex session, StreamEnd end) {
                     ends[session].channel.reset();
                     ends[session].end = end;
                 }});
    }

    static void Connect(const End& opener, const End& acceptor) {
        const auto session = static_cast<SessionIndex>(ends.size());
        ends.insert(ends.end(), {opener, acceptor});
        ends[session].channel = std::get<ChannelIndex>(EEAP_Connect(session, Le(session + 1, 4), kTargetAddress));
    }

    // Lets the applications and the link work until nothing is left of any channel, and returns how long that took.
    std::chrono::milliseconds RunToTheEnd(std::chrono::milliseconds limit = 600s) {
        const uint32_t begun = turn_;
        const auto taken = [&] { return (turn_ - begun) * 10ms; };
        while ((EEAP_CountChannels() > 0 || !inTransit_.empty()) && taken() < limit && !HasFatalFailure()) Turn();
        EXPECT_LT(taken(), limit);
        EXPECT_EQ(BLOCK_CountUsed(BlockType::kMessage), 0U);
        EXPECT_EQ(runtime->log.Asserts(), 0U);
        return taken();
    }

    void Turn() {
        for (SessionIndex session = 0; session < ends.size(); ++session) Work(session);
        for (Sent& segment : TakeSent()) {
            const bool isLostOnPurpose = loses && loses(segment);
            const int copies = isDown || isLostOnPurpose || Chance(lossPercent) ? 0 : Chance(repeatPercent) ? 2 : 1;
            const uint32_t lateTurns = delays ? delays(segment) / 10ms : 0;
            for (int copy = 0; copy < copies; ++copy)
                inTransit_.emplace(turn_ + lateTurns + random_() % jitterTurns, segment.frame);
        }
        while (!inTransit_.empty() && inTransit_.begin()->first <= turn_) {
            Inject(inTransit_.extract(inTransit_.begin()).mapped());
        }
        ++turn_;
        runtime->Jump(10ms);
    }

    uint32_t lossPercent = 0;
    uint32_t repeatPercent = 0;
    uint32_t jitterTurns = 1;
    bool isDown = false;
    // Whether the link loses this segment, besides those that it loses by chance.
    std::function<bool(const Sent&)> loses;
    // How much longer than the others this segment takes.
    std::function<std::chrono::milliseconds(const Sent&)> delays;
    size_t writeBytes = kSegmentBytes;

private:
    bool Chance(uint32_t percent) { return random_() % 100 < percent; }

    void Work(SessionIndex session) {
        End& end = ends[session];
        if (!end.channel) return;
        while (end.writable && end.written < end.toWrite) {
            const Bytes bytes = Pattern(std::min(end.toWrite - end.written, writeBytes), end.written);
            const size_t taken = EEAP_Write(*end.channel, session, bytes);
            end.written += taken;
            end.writable = taken == bytes.size();
        }
        const ByteView bytes =
            ByteView(buffer_).first(EEAP_ReadCopy(*end.channel, session, MutableBytes(buffer_).first(end.readPerTurn)));
        ASSERT_TRUE(Copy(bytes) == Pattern(bytes.size(), end.read)) << "at " << end.read;
        end.read += bytes.size();
        if (end.flushesAfterReading && end.read >= *end.flushesAfterReading) {
            EEAP_FlushReceive(*end.channel, session);
            end.flushesAfterReading.reset();
        }
        if (end.written == end.toWrite && end.closesAfterReading && end.read >= *end.closesAfterReading) {
            EEAP_Disconnect(*std::exchange(end.channel, std::nullopt), session, StreamEnd::kComplete);
        }
    }

    std::minstd_rand random_;
    uint32_t turn_ = 0;
    std::multimap<uint64_t, Bytes> inTransit_;
    Bytes buffer_ = Bytes(1 << 18);
};

TEST_F(Link, DeliversExactlyAcrossTheWrapOfPacketNumbersAndOfTheClock) {
    Begin({.clockStartMillis = (uint64_t{1} << 32) - 20000});
    lossPercent = 10;
    repeatPercent = 5;
    jitterTurns = 8;
    writeBytes = 7;
    constexpr size_t kBytes = 70000 * 7;
    Connect({.toWrite = kBytes, .closesAfterReading = kBytes}, {.toWrite = kBytes});
    RunToTheEnd();
    EXPECT_EQ(ends[0].read, kBytes);
    EXPECT_EQ(ends[1].read, kBytes);
    EXPECT_EQ(ends[1].end, StreamEnd::kComplete);
}

TEST_F(Link, EndsEveryShortStreamCleanlyWhicheverSegmentsAreLost) {
    Begin();
    lossPercent = 30;
    repeatPercent = 20;
    jitterTurns = 20;
    for (size_t pair = 0; pair < 300; ++pair) {
        const End closer{.toWrite = pair / 3 % 5 * 1000, .closesAfterReading = 0};
        const End other{.toWrite = pair / 15 % 4 * 1000};
        // The opener closes, or the acceptor, or both at once.
        Connect(pair % 3 == 1 ? other : closer, pair % 3 == 0 ? other : closer);
    }
    RunToTheEnd();
    for (size_t index = 0; index < ends.size(); ++index) {
        if (ends[index].closesAfterReading) continue;
        EXPECT_EQ(ends[index].read, ends[index ^ 1].toWrite) << index;
        EXPECT_EQ(ends[index].end, StreamEnd::kComplete) << index;
    }
}

TEST_F(Link, RecoversAWholeLostWindowWithinSeconds) {
    Begin();
    constexpr size_t kBytes = 1100 * kSegmentBytes;
    Connect({}, {.toWrite = kBytes, .closesAfterReading = 0});
    Turn();
    isDown = true;
    Turn();
    isDown = false;
    EXPECT_LT(RunToTheEnd(), 6s);
    EXPECT_EQ(ends[0].read, kBytes);
    EXPECT_EQ(ends[0].end, StreamEnd::kComplete);
}

// The home node's side of a connection that the device cuts before the answer has come, and with it the connection to
// the target, ends within seconds, however the RELEASEs and the answers cross or are lost.
TEST_F(Link, EndsTheHomeSideOfAConnectionCutBeforeTheAnswerWithinSeconds) {
    const struct {
        const char* what;
        int connections;
        int turnsBeforeCut;  // 1: the answer is on its way
        bool losesFirstRelease;
        bool losesAnswer;
        std::chrono::milliseconds losesReleasesFor{};  // every RELEASE of the device's, from the cut on
        std::chrono::milliseconds connectRequestLate{};
        bool losesReleaseToTheAnswer = false;  // the device's first RELEASE that names the home node's channel
        // what the home node answers to a RELEASE for which it has no channel
        std::chrono::milliseconds numberlessAnswerLate{};
    } cases[] = {
        {"cut before the answer", 1, 0, false, false},
        {"two cuts at once", 2, 0, false, false},
        {"the answer arrives after the cut", 1, 1, false, false},
        {"the first RELEASE is lost", 1, 0, true, false},
        {"the answer arrives after a lost RELEASE", 1, 1, true, false},
        {"the answer and the first RELEASE are lost", 1, 0, true, true},
        {"the answer and the RELEASEs of 6 s are lost", 1, 0, false, true, 6s},
        // Longer than a device repeats the RELEASE of a channel that has no answer.
        {"the answer arrives after the cut, and the RELEASEs of 10 s are lost", 1, 0, false, false, 10s},
        // The home node answers the RELEASE before it has the channel, and answers the request after that.
        {"the request is late", 1, 0, false, false, {}, 200ms},
        {"the request is late, and the RELEASE to its answer is lost", 1, 0, false, false, {}, 200ms, true},
        {"as the last, with the answer without a number later still", 1, 0, false, false, {}, 200ms, true, 400ms},
    };
    for (const auto& [what, connections, turnsBeforeCut, losesFirstRelease, losesAnswer, losesReleasesFor,
                      connectRequestLate, losesReleaseToTheAnswer, numberlessAnswerLate] : cases) {
        SCOPED_TRACE(what);
        Begin();
        bool releaseLost = !losesFirstRelease;
        bool answerLost = !losesAnswer;
        bool releaseToTheAnswerLost = !losesReleaseToTheAnswer;
        Millis cutAt = 0;
        loses = [&](const Sent& segment) {
            const bool fromDevice = eeap::ParseSegment(segment.frame)->IsFromOpener();
            if (fromDevice && segment.frameClass == FRAME_CLASS::kRelease) {
                if (segment.wReceiverNo != 0xFFFF && !std::exchange(releaseToTheAnswerLost, true)) return true;
                return !std::exchange(releaseLost, true) || VOS_Millis() - cutAt < losesReleasesFor.count();
            }
            if (!fromDevice && segment.frameClass == FRAME_CLASS::kAck) return !std::exchange(answerLost, true);
            return false;
        };
        delays = [&](const Sent& segment) {
            if (segment.wReceiverNo == 0xFFFF && segment.frameClass == FRAME_CLASS::kData) return connectRequestLate;
            if (segment.wSenderNo == 0xFFFF && segment.frameClass == FRAME_CLASS::kRelease) return numberlessAnswerLate;
            return 0ms;
        };
        for (int count = 0; count < connections; ++count) Connect({}, {});
        for (int count = 0; count < turnsBeforeCut; ++count) Turn();
        cutAt = VOS_Millis();
        for (SessionIndex session = 0; session < ends.size(); session += 2) {
            EEAP_Disconnect(*std::exchange(ends[session].channel, std::nullopt), session, StreamEnd::kCut);
        }
        EXPECT_LT(RunToTheEnd(), losesReleasesFor + 5s);
        for (SessionIndex session = 1; session < ends.size(); session += 2) {
            EXPECT_EQ(ends[session].end, StreamEnd::kCut) << session;
        }
    }
}

// A reader that has left drops what comes, and the writer need not send it.
TEST_F(Link, StopsSendingToAReaderThatHasLeft) {
    Begin();
    Connect({.toWrite = 100000 * kSegmentBytes}, {.flushesAfterReading = kSegmentBytes});
    while (ends[1].flushesAfterReading) Turn();
    const size_t writtenBefore = ends[0].written;
    for (int count = 0; count < 500; ++count) Turn();
    EXPECT_LE(ends[0].written - writtenBefore, 1200 * kSegmentBytes);
    EXPECT_TRUE(EEAP_IsWriteBlocked(*ends[0].channel, 0));

    // A reader that leaves when all has been read and acknowledged sends nothing else that would tell the writer.
    Begin();
    Connect({}, {.toWrite = kSegmentBytes});
    for (int count = 0; count < 100; ++count) Turn();
    ends[0].flushesAfterReading = 0;
    for (int count = 0; count < 100; ++count) Turn();
    ends[1].toWrite += 100000 * kSegmentBytes;
    for (int count = 0; count < 100; ++count) Turn();
    EXPECT_EQ(ends[1].written, kSegmentBytes) << "on a channel that was idle when its reader left";
}

TEST_F(Link, KeepsASlowReaderBusyAndClosesWithoutDelay) {
    Begin();
    Connect({.toWrite = 10000 * kSegmentBytes, .closesAfterReading = 0}, {.readPerTurn = 190 * kSegmentBytes});
    EXPECT_LT(RunToTheEnd(), 10000 / 190 * 10ms + 100ms);
    EXPECT_EQ(ends[1].end, StreamEnd::kComplete);
}

TEST_F(Link, LeavesRoomForOthersWhilePausedReadersHoldThePool) {
    Begin({.packetBlocks = 6000});
    for (int pair = 0; pair < 10; ++pair) {
        Connect({}, {.readPerTurn = 0});
        // Both ends share this one pool, so a burst would take twice what its sender sees.
        for (End& writer = ends[ends.size() - 2]; writer.toWrite < 1000 * kSegmentBytes; Turn()) {
            writer.toWrite += 50 * kSegmentBytes;
        }
    }
    Connect({.toWrite = 500 * kSegmentBytes, .closesAfterReading = 0}, {});
    for (int count = 0; count < 100; ++count) Turn();
    EXPECT_EQ(ends.back().read, 500 * kSegmentBytes);
    EXPECT_EQ(ends.back().end, StreamEnd::kComplete);
}

}  // namespace
}  // namespace orx::test::stream
