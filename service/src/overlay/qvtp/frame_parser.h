// Cuts a connection's byte stream into frames, and checks the frames that come as datagrams.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "frame.h"

namespace orx::qvtp {

enum class FrameScan : uint8_t { kWhole, kIncomplete, kBadLength, kBadTrailer };

struct FoundFrame {
    FrameScan result = FrameScan::kIncomplete;
    size_t offset = 0;  // of the sync word
    uint16_t length = 0;
};

// The first frame in `bytes`. The sync word is looked for at word steps only.
FoundFrame FindFrame(ByteView bytes);

// Whether `datagram` is exactly one frame.
bool IsWholeFrame(ByteView datagram);

class FrameParser {
public:
    // Calls `onFrame(ByteView)` for each frame that `chunk` completes. When that answers false the parser is not
    // touched again, so it may have been destroyed. False after an assert line for a stream that makes no sense; the
    // parser then refuses everything until it is reset.
    template <class OnFrame>
    bool Feed(ByteView chunk, OnFrame&& onFrame) {
        if (!Admit(chunk)) return false;
        ByteView unread = JoinToKept(chunk);
        for (;;) {
            const FoundFrame found = FindFrame(unread);
            if (found.result != FrameScan::kWhole) return Stop(found, unread);
            const ByteView frame = unread.subspan(found.offset, kFrameHeaderBytes + found.length);
            unread = unread.subspan(found.offset + frame.size());
            if (!onFrame(frame)) return true;
        }
    }

    // A new stream begins.
    void Reset();

private:
    bool Admit(ByteView chunk);
    ByteView JoinToKept(ByteView chunk);
    bool Stop(const FoundFrame& found, ByteView unread);

    size_t fill_ = 0;
    bool broken_ = false;
    std::array<uint8_t, 2 * kMaxFrameBytes> buffer_;
};

}  // namespace orx::qvtp
