#include "overlay/qvtp/frame_parser.h"

#include "vos/os_print.h"

namespace orx::qvtp {

FoundFrame FindFrame(ByteView bytes) {
    size_t offset = 0;
    while (offset + kFrameHeaderBytes <= bytes.size() && !StartsWithFrameSync(bytes.subspan(offset))) {
        offset += kFrameWordBytes;
    }
    const ByteView rest = bytes.subspan(offset);
    if (rest.size() < kFrameHeaderBytes) return {};

    const FRAME_HEADER header = ReadFrameHeader(rest);
    const auto found = [&](FrameScan result) { return FoundFrame{result, offset, header.length}; };
    if (header.length < kFrameTrailerBytes || header.length > kMaxFrameLength) return found(FrameScan::kBadLength);
    if (rest.size() < header.FrameBytes()) return found(FrameScan::kIncomplete);
    const uint32_t trailer = ByteReader(rest, header.FrameBytes() - kFrameTrailerBytes).U32();
    return found(trailer == FRAME_TRAILER ? FrameScan::kWhole : FrameScan::kBadTrailer);
}

bool IsWholeFrame(ByteView datagram) {
    const FoundFrame found = FindFrame(datagram);
    return found.result == FrameScan::kWhole && kFrameHeaderBytes + found.length == datagram.size();
}

void FrameParser::Reset() {
    fill_ = 0;
    broken_ = false;
}

bool FrameParser::Admit(ByteView chunk) {
    if (broken_ || chunk.empty()) return VOS_Assert(kMidQvtp);
    const bool tooLong = chunk.size() > kMaxFrameBytes;
    broken_ = tooLong || fill_ + chunk.size() > buffer_.size();
    return !broken_ || VOS_Assert(kMidQvtp, "[%u,%u]", static_cast<unsigned>(tooLong ? kMaxFrameBytes : fill_),
                                  static_cast<unsigned>(chunk.size()));
}

// With nothing kept, the chunk is parsed where it lies.
ByteView FrameParser::JoinToKept(ByteView chunk) {
    return fill_ == 0 ? chunk : ByteWriter(buffer_, fill_).Bytes(chunk).Passed();
}

bool FrameParser::Stop(const FoundFrame& found, ByteView unread) {
    if (found.result == FrameScan::kIncomplete) {
        fill_ = ByteWriter(buffer_).Bytes(unread).Position();
        return true;
    }
    broken_ = true;
    if (found.result == FrameScan::kBadTrailer) return VOS_Assert(kMidQvtp);
    return VOS_Assert(kMidQvtp, "[%u,%u]", static_cast<unsigned>(kMaxFrameLength), found.length);
}

}  // namespace orx::qvtp
