// Joins the two fragments of a split packet, in whichever order they come. It takes no lock.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "common/keyed_set.h"
#include "overlay/eepp_frame.h"

namespace orx {

inline constexpr size_t kMaxJoinedPacketBytes = 1504;

class Reassembly {
public:
    struct Packet {
        FRAME_HEADER frame;  // of the fragment that came first
        MutableBytes bytes;  // valid until the next Add
    };

    // Keeps a lone fragment, or gives the packet that it completes. `data` is at most kMaxFrameDataBytes long.
    std::optional<Packet> Add(const FRAME_HEADER& frame, FragmentMark fragment, ByteView data);
    // Forgets the fragments that have waited too long.
    void Expire();

private:
    struct Key {
        QvrpAddr source;
        uint32_t id;
    };
    struct Fragment {
        FRAME_HEADER frame;
        Seconds arrivedAt;
        uint16_t index;
        size_t length;
        std::array<uint8_t, kMaxFrameDataBytes> bytes;
    };

    void Keep(const Key& key, const FRAME_HEADER& frame, uint16_t index, ByteView data);
    std::optional<Packet> Join(const Fragment& kept, ByteView data);

    KeyedSet<Key, Fragment> waiting_;
    std::array<uint8_t, kMaxJoinedPacketBytes> joined_{};
};

}  // namespace orx
