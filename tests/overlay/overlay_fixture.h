// One node among scripted peers, with the modules above it replaced by an inbox.
#pragma once

#include <gtest/gtest.h>

#include "overlay/qvrp.h"
#include "overlay/qvtp.h"
#include "support/overlay/overlay_node.h"

namespace orx::test {

using namespace std::chrono_literals;

inline constexpr QvrpAddr kDevice = 0x0200;
inline constexpr QvrpAddr kHome = 0x0301;
inline constexpr QvrpAddr kTransit = 0x0A;
inline constexpr QvrpAddr kOtherTransit = 0x0C;

inline constexpr NodeAddresses kAsDevice{kDevice, kDevice + 1, kHome};
inline constexpr NodeAddresses kAsHome{kHome - 1, kHome, kHomeProxyAddress};
inline constexpr NodeAddresses kAsTransit{0, kTransit, 0};

inline constexpr uint8_t kDataClass = 3;
inline constexpr uint8_t kRouteProbeClass = 17;

// The module header of a segment with that much data, whose last byte is `tag`, and the data.
inline Bytes Segment(uint8_t tag, uint16_t dataBytes = 0) {
    Bytes payload(kModuleHeaderBytes + dataBytes, tag);
    ByteWriter(payload).U16(0).U16(dataBytes);
    return payload;
}

inline MsgPtr MakeFrame(QvrpAddr source, QvrpAddr destination, const Bytes& payload,
                        FRAME_CLASS frameClass = FRAME_CLASS::kData) {
    MsgPtr message = FRAME_Alloc(kMidEeap, payload.size());
    ByteWriter(FRAME_Payload(*message)).Bytes(payload);
    QVRP_BuildHeader(*message, source, destination, frameClass, false);
    return message;
}

// Of the frames that are not route probes.
inline std::vector<int> TagsOf(const std::vector<WireFrame>& frames) {
    std::vector<int> tags;
    for (const WireFrame& frame : frames) {
        if (frame.frameClass != kRouteProbeClass) tags.push_back(frame.payload.at(kModuleHeaderBytes - 1));
    }
    return tags;
}

class OverlayTest : public testing::Test {
protected:
    struct Delivery {
        MID module;
        Bytes frame;
    };

    void Start(NodeAddresses addresses, std::vector<Module> modules = {}, RuntimeOptions options = {}) {
        inbox.clear();
        own = addresses.home == kHomeProxyAddress || addresses.ua == 0 ? addresses.na : addresses.ua;
        for (const MID mid : {kMidEeap, kMidEepp, kMidDtct}) modules.push_back({mid, nullptr, Deliver});
        node.emplace(addresses, modules, options);
    }

    TestRuntime& Runtime() { return node->runtime; }
    CapturedLog& Log() { return node->runtime.log; }

    ScriptedPeer& NewPeer(QvrpAddr address, Security security = Security::kPlain) {
        return peers.emplace_back(Runtime(), address, security);
    }
    ScriptedPeer& Joined(QvrpAddr address, Security security = Security::kPlain) {
        ScriptedPeer& peer = NewPeer(address, security);
        peer.Join(node->Port());
        return peer;
    }

    static CS_CONNECTION TcpTo(QvrpAddr peer, uint16_t port, uint32_t bwprior = 0) {
        return {peer, platform::kIpv4Loopback, 1, port, 7, bwprior};
    }
    static void Configure(const std::vector<CS_CONNECTION>& connections, const std::vector<CS_ROUTE>& routes) {
        ASSERT_TRUE(QVTP_CsConnectionAddAdjacent(connections) && QVRP_CsApplyRoutes(routes) && QVTP_Start({}));
    }

    // The first such frame makes the next hop, the second brings it to life.
    void Teach(ScriptedPeer& peer, QvrpAddr source) {
        for (int frame = 0; frame < 2; ++frame) peer.Send({kLearnFlags, kRouteProbeClass, source, own});
        peer.Sync();
    }

    void Send(QvrpAddr destination, uint8_t tag, uint32_t priority = 1, uint16_t dataBytes = 0,
              FRAME_CLASS frameClass = FRAME_CLASS::kData) const {
        MsgPtr message = MakeFrame(own, destination, Segment(tag, dataBytes), frameClass);
        EXPECT_TRUE(QVRP_Send(priority, message) && !message);
    }

    static bool IsReachable(QvrpAddr address) {
        return QVRP_FindDestination(address).value_or(DestinationSnapshot{}).reachable;
    }
    static std::vector<ConnectionSnapshot> Connections() { return QVTP_ListConnections(SIZE_MAX); }
    bool AwaitConnections(size_t count) {
        return Runtime().RunUntil([&] { return Connections().size() == count; });
    }

    static inline std::vector<Delivery> inbox;
    QvrpAddr own = 0;
    std::optional<OverlayNode> node;
    std::deque<ScriptedPeer> peers;

private:
    static bool Deliver(MsgPtr& message) {
        const ByteView frame = FRAME_Bytes(*message);
        inbox.push_back({message->ToMid, {frame.begin(), frame.end()}});
        return true;
    }
};

// While it exists no transport can pull, so frames pile up in the queues.
struct StalledTransports : LockGuard {
    StalledTransports() : LockGuard(OverlayLock()) {}
};

}  // namespace orx::test
