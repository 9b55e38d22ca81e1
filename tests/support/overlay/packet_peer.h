// A scripted peer for the modules whose frames begin with EEPP's header. Their tests deal in whole frames as bytes.
#pragma once

#include "support/overlay/overlay_node.h"
#include "support/wire.h"

namespace orx::test {

inline Bytes Frame(uint8_t flags, uint8_t frameClass, QvrpAddr source, QvrpAddr destination, const Bytes& payload) {
    return WireFrame{flags, frameClass, source, destination, payload}.Encode();
}

inline Bytes EeppPayload(const Bytes& data, uint32_t fragmentId = 0, uint16_t fragmentIndex = 0) {
    return Join({Bytes(16), Le(fragmentId, 4), Le(fragmentIndex, 2), Le(data.size(), 2), data});
}

class PacketPeer : public ScriptedPeer {
public:
    PacketPeer(OverlayNode& node, QvrpAddr ownAddress) : ScriptedPeer(node.runtime, ownAddress), node_(node) {}

    // Returns when the node has dealt with them.
    void Deliver(const Bytes& wholeFrames) {
        SendBytes(wholeFrames);
        Sync();
    }

    // The frames of one class that the node has sent since the last call.
    std::vector<Bytes> Collect(uint8_t frameClass) {
        std::vector<Bytes> collected;
        for (const WireFrame& frame : Drain()) {
            if (frame.frameClass == frameClass) collected.push_back(frame.Encode());
        }
        return collected;
    }

    void Live(std::chrono::seconds duration) { node_.Live(duration, {this}); }

private:
    OverlayNode& node_;
};

}  // namespace orx::test
