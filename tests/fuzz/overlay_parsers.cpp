// The overlay's parsers alone: the stream parser, the announcement, the keepalive and the latency probe. The first byte
// chooses the parser. Each parsed value is written again by our own writer where one exists, and must read the same.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "overlay/eepp_frame.h"
#include "overlay/latency_probe.h"
#include "overlay/qvtp/frame_parser.h"
#include "overlay/qvtp/link_frames.h"
#include "support/vos/test_runtime.h"
#include "support/wire.h"

namespace orx::qvtp {
namespace {

constexpr LinkEnds kEnds{.source = 0x01000200, .destination = 0x01000100};

void Announcement(ByteView payload) {
    const std::optional<qvtp::Announcement> announcement = ParseAnnouncement(payload);
    constexpr size_t kFixedBytes = 12;
    constexpr size_t kBwpriorEnd = 62;
    if (announcement.has_value() != (payload.size() >= kFixedBytes)) __builtin_trap();
    if (!announcement) return;
    // What the payload lacks counts as 0.
    if (payload.size() < kBwpriorEnd && announcement->bwprior != 0) __builtin_trap();

    const Announcer announcer{.sessionTimestamp = announcement->sessionTimestamp,
                              .type = announcement->type,
                              .bwprior = announcement->bwprior};
    std::array<uint8_t, kMaxFrameBytes> frame{};
    const size_t size = WriteAnnouncement(frame, kEnds, announcer);
    const ByteView written(frame.data(), size);
    const auto again = ParseAnnouncement(FramePayload(written));
    if (!IsWholeFrame(written) || !again || again->node != kEnds.source || again->type != announcement->type ||
        again->offersDatagrams != (announcement->type == LinkType::kUdt) || again->subSlot != 0 ||
        again->bwprior != announcer.bwprior || again->sessionTimestamp != announcer.sessionTimestamp) {
        __builtin_trap();
    }
}

void Keepalive(ByteView payload) {
    const std::optional<qvtp::Keepalive> keepalive = ParseKeepalive(payload);
    if (keepalive.has_value() != (payload.size() >= 12)) __builtin_trap();
    if (!keepalive) return;
    std::array<uint8_t, kMaxFrameBytes> frame{};
    const ByteView written(frame.data(), WriteKeepalive(frame, kEnds, *keepalive, true));
    const auto again = ParseKeepalive(FramePayload(written));
    if (!IsWholeFrame(written) || !ReadFrameHeader(written).reply || !again || again->sequence != keepalive->sequence ||
        again->sentAtMicros != keepalive->sentAtMicros) {
        __builtin_trap();
    }
}

// The writer keeps every bit that the parser reads. The hop bytes it writes afresh, and kind bit 6 and option bit 1 are
// never sent on.
void LatencyProbe(ByteView framePayload) {
    const std::optional<orx::LatencyProbe> probe = ParseLatencyProbe(framePayload);
    if (probe.has_value() != (framePayload.size() >= kModuleHeaderBytes + kLatencyProbeBytes)) __builtin_trap();
    if (!probe) return;
    const auto encoded = EncodeLatencyProbe(*probe);
    test::Bytes expected = test::Copy(framePayload.subspan(kModuleHeaderBytes, kLatencyProbeBytes));
    constexpr size_t kHopBytesAt = 2;
    constexpr size_t kKindAt = 10;
    constexpr size_t kOptionsAt = 11;
    std::ranges::copy(test::Le(16, 2), expected.begin() + kHopBytesAt);
    expected[kKindAt] &= ~0x40;
    expected[kOptionsAt] &= ~0x02;
    if (!std::ranges::equal(encoded, expected)) __builtin_trap();

    test::Bytes payload = test::Join({test::Bytes(kModuleHeaderBytes), test::Copy(encoded)});
    const uint32_t pathWord = ~probe->firstHop.pathWord;
    SetProbePathWord(payload, pathWord);
    if (ParseLatencyProbe(payload).value().firstHop.pathWord != pathWord) __builtin_trap();

    // A hint that the writer can express comes back as it was.
    const PathHint hint = ParsePathHint(probe->firstHop.pathWord);
    constexpr uint32_t kLatencyMask = 0x00FFFFFF;
    if (hint.latencyMillis && *hint.latencyMillis < kLatencyMask && EncodePathHint(hint) != probe->firstHop.pathWord) {
        __builtin_trap();
    }
}

// What the node's frame handler would parse in a frame of these classes.
void Dispatch(ByteView frame) {
    const ByteView payload = FramePayload(frame);
    switch (ReadFrameHeader(frame).frameClass) {
        case FRAME_CLASS::kAnnouncement: Announcement(payload); break;
        case FRAME_CLASS::kKeepalive: Keepalive(payload); break;
        case FRAME_CLASS::kLatencyProbe:
            if (ParseEeppHeader(payload)) LatencyProbe(payload);
            break;
        default: break;
    }
}

struct Fed {
    std::vector<test::Bytes> frames;
    bool refused = false;
};

// Feeds the chunks in order, each cut in `pieces`, and checks each frame against the stream: whole, and found behind
// the one before it. With `dispatch` each frame also goes to the parser of its class. A parser that has refused a chunk
// with bytes refuses everything after.
Fed Feed(FrameParser& parser, const std::vector<ByteView>& chunks, const test::Bytes& stream, size_t pieces,
         bool dispatch) {
    Fed fed;
    size_t searchFrom = 0;
    for (const ByteView chunk : chunks) {
        for (size_t piece = 0; piece < pieces; ++piece) {
            const size_t begin = chunk.size() * piece / pieces;
            const ByteView part = chunk.subspan(begin, chunk.size() * (piece + 1) / pieces - begin);
            if (part.empty() && !chunk.empty()) continue;
            const bool accepted = parser.Feed(part, [&](ByteView frame) {
                if (!IsWholeFrame(frame) || frame.size() > kMaxFrameBytes) __builtin_trap();
                const void* found =
                    memmem(stream.data() + searchFrom, stream.size() - searchFrom, frame.data(), frame.size());
                if (found == nullptr) __builtin_trap();
                searchFrom = static_cast<const uint8_t*>(found) - stream.data() + frame.size();
                fed.frames.push_back(test::Copy(frame));
                if (dispatch) Dispatch(frame);
                return true;
            });
            if (fed.refused && accepted) __builtin_trap();
            // An empty chunk is refused alone.
            fed.refused = fed.refused || (!accepted && !part.empty());
        }
    }
    return fed;
}

// Chunks of up to one more than a transport may hand over, each behind its 16-bit length.
void Stream(ByteView input) {
    std::vector<ByteView> chunks;
    test::Bytes stream;
    for (ByteReader in(input); in.Remaining() > 0;) {
        const size_t length = in.U16() % (kMaxFrameBytes + 2);
        chunks.push_back(in.Take(std::min(length, in.Remaining())));
        stream.insert(stream.end(), chunks.back().begin(), chunks.back().end());
    }
    static FrameParser& parser = *new FrameParser;
    parser.Reset();
    const Fed whole = Feed(parser, chunks, stream, 1, true);
    if (whole.refused) return;
    // Where a chunk ends makes no difference to the frames found.
    parser.Reset();
    const Fed halves = Feed(parser, chunks, stream, 2, false);
    if (halves.refused || halves.frames != whole.frames) __builtin_trap();
}

constexpr void (*kParsers[])(ByteView) = {Stream, Announcement, Keepalive, LatencyProbe};

}  // namespace
}  // namespace orx::qvtp

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace orx;
    // Never torn down: at exit the modules' own statics may have gone first.
    static test::TestRuntime& runtime = *new test::TestRuntime();
    ByteReader in({data, size});
    const auto parse = qvtp::kParsers[in.U8() % std::size(qvtp::kParsers)];
    parse(in.Rest());
    runtime.log.Clear();
    return 0;
}
