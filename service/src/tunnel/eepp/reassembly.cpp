#include "tunnel/eepp/reassembly.h"

namespace orx {
namespace {

constexpr Seconds kFragmentLifeSeconds = 15;
// A stream of first halves must not use up the host's memory.
constexpr size_t kMaxWaitingFragments = 4096;

}  // namespace

std::optional<Reassembly::Packet> Reassembly::Add(const FRAME_HEADER& frame, FragmentMark fragment, ByteView data) {
    const Key key{frame.source, fragment.id};
    const Fragment* kept = waiting_.Find(key);
    if (kept == nullptr || (kept->index == 0 && fragment.index == 0)) {
        Keep(key, frame, fragment.index, data);
        return std::nullopt;
    }
    const std::optional<Packet> packet = kept->index != fragment.index ? Join(*kept, data) : std::nullopt;
    waiting_.Erase(key);
    return packet;
}

void Reassembly::Expire() {
    waiting_.EraseIf(
        [](const Key&, const Fragment& fragment) { return VOS_Seconds() - fragment.arrivedAt > kFragmentLifeSeconds; });
}

void Reassembly::Keep(const Key& key, const FRAME_HEADER& frame, uint16_t index, ByteView data) {
    if (waiting_.Size() >= kMaxWaitingFragments) waiting_.Erase(waiting_.begin()->key);
    Fragment fragment{.frame = frame, .arrivedAt = VOS_Seconds(), .index = index, .length = data.size(), .bytes = {}};
    ByteWriter(fragment.bytes).Bytes(data);
    if (waiting_.Put(key, fragment) == nullptr) VOS_Assert(kMidEepp);
}

std::optional<Reassembly::Packet> Reassembly::Join(const Fragment& kept, ByteView data) {
    const ByteView keptData(kept.bytes.data(), kept.length);
    ByteWriter out(joined_);
    out.Bytes(kept.index == 0 ? keptData : data).Bytes(kept.index == 0 ? data : keptData);
    if (out.Ok()) return Packet{kept.frame, out.Passed()};
    VOS_Assert(kMidEepp);
    return std::nullopt;
}

}  // namespace orx
