// A node with the UDP and DNS path, linked to a scripted peer in the other role.
#pragma once

#include "overlay/dtct.h"
#include "overlay/qvrp.h"
#include "support/overlay/packet_peer.h"
#include "support/vos/udp_peer.h"
#include "transport/qcomm.h"
#include "tunnel/eepp.h"
#include "tunnel/local_access.h"
#include "tunnel/qdns.h"

namespace orx::test {

inline constexpr uint8_t kIpClass = 6;
inline constexpr uint8_t kDnsClass = 7;
inline constexpr QvrpAddr kDevice = 0x0A000300;
inline constexpr QvrpAddr kHome = 0x0A000501;
// An application on the device, and the resolver that its host is given.
inline constexpr auto kClient = platform::Endpoint::Ipv4(platform::MakeIpv4(172, 29, 143, 147), 40000);
inline constexpr auto kAdapterResolver = platform::Endpoint::Ipv4(platform::MakeIpv4(172, 29, 143, 1), 53);

// In the form of the tunnel, with the header that the relay gives its answers.
inline Bytes TunnelPacket(const platform::Endpoint& from, const platform::Endpoint& to, const Bytes& data) {
    return Join({Hex("45 00"), Be(28 + data.size(), 2), Hex("0001 4000 20 11 0000"), Le(from.ipv4, 4), Le(to.ipv4, 4),
                 Le(from.port, 2), Le(to.port, 2), Le(8 + data.size(), 2), Hex("0000"), data});
}

inline Bytes Homeward(uint8_t frameClass, const Bytes& payload) {
    return Frame(kLearnFlags, frameClass, kDevice, kHome, payload);
}
inline Bytes Deviceward(uint8_t frameClass, const Bytes& payload) {
    return Frame(kPlainFlags, frameClass, kHome, kDevice, payload);
}

inline Bytes CountingBytes(size_t size) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i % 251);
    return bytes;
}

class EeppNode {
protected:
    inline static size_t socketDatagrams = 0;

    explicit EeppNode(NodeAddresses addresses)
        : node(addresses, {{kMidEepp, EEPP_Init, CountAndHandle},
                           {kMidQdns, QDNS_Init, QDNS_OnMessage},
                           {kMidDtct, DTCT_Init, DTCT_OnMessage},
                           {kMidQcomm, QCOMM_Init, QCOMM_OnMessage}}) {}

    static bool CountAndHandle(MsgPtr& message) {
        if (message->FromMid == kMidQcomm && message->Body<QCOMM_EVENT>().event == QcommEvent::kData) ++socketDatagrams;
        return EEPP_OnMessage(message);
    }

    OverlayNode node;
    TestRuntime& runtime = node.runtime;
};

class EeppHomeNode : public EeppNode {
protected:
    inline static bool localAccess = true;

    EeppHomeNode() : EeppNode({0, kHome, kHomeProxyAddress}) {
        localAccess = true;
        LOCAL_ACCESS_SetHooks(
            {[] { return localAccess; }, [](platform::Ipv4Address) { return true; }, [](QvrpAddr) { return false; }});
        device.Join(node.Port());
    }
    ~EeppHomeNode() { LOCAL_ACCESS_SetHooks({}); }

    // Returns when the relay has dealt with it.
    void Reply(const UdpPeer& from, const platform::Endpoint& to, const Bytes& data) {
        const size_t before = socketDatagrams;
        from.Send(to, data);
        ASSERT_TRUE(runtime.RunUntil([&] { return socketDatagrams > before; }));
    }

    PacketPeer device{node, kDevice};
};

}  // namespace orx::test
