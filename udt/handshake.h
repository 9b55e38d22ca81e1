// The handshake record on the wire, and the cookie with which a listener checks a requester's address.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "platform/address.h"
#include "udt/packet.h"

namespace orx::udt {

inline constexpr int32_t kProtocolVersion = 5;
inline constexpr int32_t kStreamSocketType = 1;
inline constexpr size_t kHandshakeBytes = 52;

enum class RequestType : int32_t {
    kAskForCookie = 1,
    kRendezvous = 0,         // the peer has not been heard yet
    kConfirm = -1,           // a request with the cookie, an accepting answer, a rendezvous that has heard its peer
    kRendezvousRepeat = -2,  // from a rendezvous socket that is already connected
    kRefusal = 1002,
};

// An address as the little-endian words of its bytes; IPv4 fills the first only.
using AddressWords = std::array<uint32_t, 4>;
AddressWords ToAddressWords(const platform::Endpoint& endpoint);

struct CHandShake {
    int32_t version = 0;
    int32_t socketType = 0;
    int32_t isn = 0;
    int32_t mss = 0;
    int32_t flowWindow = 0;  // packets
    RequestType requestType = RequestType::kRendezvous;
    UDTSOCKET socketId = 0;
    uint32_t cookie = 0;
    AddressWords peerAddress{};

    // Whether a connection can be built on these numbers.
    bool isUsable() const { return isn >= 0 && mss >= kMinMss && flowWindow > 0 && socketId > 0; }
};

ControlDatagram BuildHandshake(const CHandShake& handshake, UDTSOCKET to);
// What a connected socket answers: the record without its last word, so that nobody takes values from it.
ControlDatagram BuildRepeatedAnswer(const CHandShake& handshake, UDTSOCKET to);

// Nothing for a payload shorter than a whole record.
std::optional<CHandShake> ParseHandshake(ByteView payload);
// Whether this is the repeated answer of a connected rendezvous socket.
bool IsRendezvousRepeat(ByteView payload);

// `minute` counts from the opening of the listener. Nothing when no digest can be had.
std::optional<uint32_t> MakeCookie(const platform::Endpoint& requester, int64_t minute);

}  // namespace orx::udt
