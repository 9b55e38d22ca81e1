/*
 * Converts handshake records to and from their wire form and computes the listener's cookie. A
 * full record is twelve words and a closing one, 52 bytes; the repeated answer stops after the
 * twelve, at 48. `ParseHandshake` accepts only the first length or more, while
 * `IsRendezvousRepeat` can read both.
 */
#include "udt/handshake.h"

#include <openssl/evp.h>

#include <string>

namespace orx::udt {
namespace {

CHandShake ReadRecord(ByteReader& in) {
    const auto number = [&] { return static_cast<int32_t>(in.U32Be()); };
    // Braced initializers are evaluated from left to right, so the order of these reads is the
    // order on the wire and must match the one in BuildRepeatedAnswer.
    return {.version = number(),
            .socketType = number(),
            .isn = number(),
            .mss = number(),
            .flowWindow = number(),
            .requestType = static_cast<RequestType>(number()),
            .socketId = number(),
            .cookie = in.U32Be(),
            .peerAddress = {in.U32Be(), in.U32Be(), in.U32Be(), in.U32Be()}};
}

}  // namespace

AddressWords ToAddressWords(const platform::Endpoint& endpoint) {
    if (endpoint.family == platform::Family::kIpv4) return {SwapBytes(endpoint.ipv4)};
    ByteReader in(endpoint.ipv6);
    return {in.U32(), in.U32(), in.U32(), in.U32()};
}

ControlDatagram BuildRepeatedAnswer(const CHandShake& handshake, UDTSOCKET to) {
    ControlDatagram datagram(CTRL_HANDSHAKE, to, {});
    for (const int32_t number :
         {handshake.version, handshake.socketType, handshake.isn, handshake.mss, handshake.flowWindow,
          static_cast<int32_t>(handshake.requestType), handshake.socketId}) {
        datagram.appendWord(number);
    }
    datagram.appendWord(handshake.cookie);
    for (const uint32_t word : handshake.peerAddress) datagram.appendWord(word);
    return datagram;
}

ControlDatagram BuildHandshake(const CHandShake& handshake, UDTSOCKET to) {
    ControlDatagram datagram = BuildRepeatedAnswer(handshake, to);
    datagram.appendWord(kEmptyWord);
    return datagram;
}

std::optional<CHandShake> ParseHandshake(ByteView payload) {
    ByteReader in(payload);
    // Checks the length only; whether the numbers make sense is left to `isUsable`.
    return payload.size() >= kHandshakeBytes ? std::optional(ReadRecord(in)) : std::nullopt;
}

bool IsRendezvousRepeat(ByteView payload) {
    ByteReader in(payload);
    // `Ok` is asked after the read, so that it covers the whole record.
    return ReadRecord(in).requestType == RequestType::kRendezvousRepeat && in.Ok();
}

std::optional<uint32_t> MakeCookie(const platform::Endpoint& requester, int64_t minute) {
    const std::string host = requester.family == platform::Family::kIpv4 ? platform::FormatIpv4(requester.ipv4)
                                                                         : platform::FormatIpv6(requester.ipv6);
    // The same address, port and minute give the same cookie, so the listener can check one
    // without having stored it.
    const std::string text = host + ":" + std::to_string(requester.port) + ":" + std::to_string(minute);
    std::array<uint8_t, EVP_MAX_MD_SIZE> digest{};
    // On failure answerHandshake sends no answer.
    if (EVP_Digest(text.data(), text.size(), digest.data(), nullptr, EVP_md5(), nullptr) != 1) return std::nullopt;
    return ByteReader(digest).U32();
}

}  // namespace orx::udt
