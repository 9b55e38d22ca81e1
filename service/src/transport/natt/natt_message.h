// What nodes and the rendezvous server say to each other. Pure functions.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "bytes.h"
#include "platform/address.h"
#include "qvrp_addr.h"
#include "transport/ctransaction.h"

namespace orx {

enum class NattType : uint8_t {
    kRequestDig = 1,  // through the server: please punch towards me
    kDig = 2,
    kDigReply = 3,
    kCheck = 4,
    kSucceed = 5,  // through the server: the path works
};

// Names a punching session on both nodes.
struct NattKey {
    QvrpAddr source = 0;  // the node that dials
    QvrpAddr destination = 0;
    uint32_t session = 0;  // the dialling node's record number

    bool operator==(const NattKey&) const = default;
};

// A session socket as the server sees it.
struct PublicAddress {
    platform::Ipv4Address ipv4 = 0;  // 255.255.255.255 for a node without one
    uint16_t port = 0;
    platform::Ipv6Address ipv6{};
};

struct NATT_MSG {
    CTRANS_HEADER transaction{};
    NattType type{};
    uint8_t sequence = 0;
    uint8_t extraLength = 0;  // zero bytes behind the answer to a Succeed
    bool fromDialler = false;
    bool aboutRequestDig = false;
    bool hasIpv6Fields = false;
    uint8_t otherFlags = 0;  // without a meaning here, in their places
    NattKey key{};
    PublicAddress dialler{};  // filled in by the server for the dialled node
    PublicAddress dialled{};  // and this for the dialling node
};

// Nothing when the datagram ends before the fields that its flags announce.
std::optional<NATT_MSG> ParseNattMessage(ByteView datagram);
std::vector<uint8_t> EncodeNattMessage(const NATT_MSG& message);

std::array<uint8_t, 12> EncodeNattRegistration(QvrpAddr node);

}  // namespace orx
