#include <gtest/gtest.h>

#include "overlay/frame_message.h"
#include "overlay/qvtp/frame_parser.h"
#include "support/overlay/scripted_peer.h"

namespace orx::test {
namespace {

using qvtp::FrameParser;

Bytes FrameOf(size_t payloadBytes) { return WireFrame{kPlainFlags, 6, 1, 2, Bytes(payloadBytes, 7)}.Encode(); }

struct Collector {
    bool Feed(ByteView chunk) {
        return parser.Feed(chunk, [&](ByteView frame) {
            frames.emplace_back(frame.begin(), frame.end());
            return true;
        });
    }

    FrameParser parser;
    std::vector<Bytes> frames;
};

TEST(Frame, IsBuiltAsWrittenOutByHand) {
    TestRuntime runtime;
    const MsgPtr message = FRAME_Alloc(kMidEeap, 25);
    std::ranges::fill(FRAME_Payload(*message).first(25), 0xAA);
    EXPECT_TRUE(QVRP_BuildHeader(*message, 0x0300, 0x0A000501, FRAME_CLASS::kData, true));
    EXPECT_TRUE(std::ranges::equal(FRAME_Bytes(*message), Join({Hex("fb78659a 71 18 2000 00030000 0105000a"),
                                                                Bytes(25, 0xAA), Hex("000000 ecab2137")})));

    EXPECT_TRUE(QVRP_BuildHeader(*message, 0x0300, 0x0500, FRAME_CLASS::kAnnouncement, false));
    EXPECT_FALSE(QVRP_BuildHeader(*message, 0x0300, 0x0500, FRAME_CLASS::kData, false));
    EXPECT_TRUE(runtime.log.Has("[00000300:00000500]"));
}

TEST(FrameParser, GivesTheSameFramesHoweverTheStreamIsCut) {
    // A payload that looks like a frame must not be taken for one.
    const Bytes nested = WireFrame{kPlainFlags, 6, 1, 2, FrameOf(8)}.Encode();
    const std::vector<Bytes> frames = {FrameOf(0), FrameOf(1340), nested, FrameOf(25), FrameOf(1340)};
    const Bytes stream = Join({frames[0], frames[1], Bytes(8, 0xEE), frames[2], frames[3], frames[4]});

    for (size_t cut = 1; cut <= kMaxFrameBytes; ++cut) {
        Collector collector;
        for (size_t at = 0; at < stream.size(); at += cut) {
            ASSERT_TRUE(collector.Feed(ByteView(stream).subspan(at, std::min(cut, stream.size() - at))));
        }
        ASSERT_EQ(collector.frames, frames) << cut;
    }
}

TEST(FrameParser, RefusesABrokenStreamForGoodAndRepeatsNoFrame) {
    const CapturedLog log;
    Bytes wrongTrailer = FrameOf(24);
    wrongTrailer.back() ^= 1;
    const std::vector<Bytes> cases[] = {
        {wrongTrailer},
        {Hex("fb78659a 31 30 4105 01000000 02000000")},  // one byte too long
        {Hex("fb78659a 31 30 0000 01000000 ecab2137")},  // its destination poses as the trailer
        {Bytes(1361)},
        {Bytes(1360), Bytes(1360), Bytes(1)},
    };
    for (const std::vector<Bytes>& chunks : cases) {
        Collector collector;
        EXPECT_TRUE(collector.Feed(FrameOf(4)));
        for (const Bytes& chunk : chunks) EXPECT_EQ(collector.Feed(chunk), &chunk != &chunks.back());
        EXPECT_FALSE(collector.Feed(FrameOf(4)));
        EXPECT_EQ(collector.frames.size(), 1U);
        collector.parser.Reset();
        EXPECT_TRUE(collector.Feed(FrameOf(4)));
    }
}

TEST(FrameParser, TakesADatagramOnlyWhenItIsExactlyOneFrame) {
    const Bytes frame = FrameOf(24);
    Bytes wrongTrailer = frame;
    wrongTrailer.back() ^= 1;
    EXPECT_TRUE(qvtp::IsWholeFrame(frame));
    for (const Bytes& bad : {Bytes(frame.begin(), frame.end() - 4), Join({frame, Bytes(4)}), Join({Bytes(4), frame}),
                             wrongTrailer, FrameOf(1344), Bytes()}) {
        EXPECT_FALSE(qvtp::IsWholeFrame(bad)) << bad.size();
    }
}

}  // namespace
}  // namespace orx::test
