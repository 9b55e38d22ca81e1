// The first segment of a proxied connection's channel, which tells the home node where to connect.
#pragma once

#include <array>
#include <optional>

#include "bytes.h"
#include "tunnel/qproxy.h"

namespace orx::qproxy {

using ConnectRequest = std::array<uint8_t, 12>;

inline ConnectRequest EncodeConnectRequest(const ConnectionKey& key) {
    ConnectRequest request{};
    ByteWriter(request).U32(key.sourceAddress).U32(key.destinationAddress).U16(key.sourcePort).U16(key.destinationPort);
    return request;
}

inline std::optional<ConnectionKey> ParseConnectRequest(ByteView request) {
    ByteReader in(request);
    const ConnectionKey key{in.U32(), in.U32(), in.U16(), in.U16()};
    return in.Ok() && in.Remaining() == 0 ? std::optional(key) : std::nullopt;
}

}  // namespace orx::qproxy
