#include "transport/natt/natt_message.h"

namespace orx {
namespace {

constexpr size_t kMessageBytes = 64;
constexpr size_t kRegistrationNodeOffset = 8;

constexpr uint8_t kFromDiallerBit = 0x01;
constexpr uint8_t kAboutRequestDigBit = 0x02;
constexpr uint8_t kHasIpv6FieldsBit = 0x04;
constexpr uint8_t kOtherFlagsMask = 0xF8;

}  // namespace

std::optional<NATT_MSG> ParseNattMessage(ByteView datagram) {
    ByteReader in(datagram);
    NATT_MSG message{.transaction = CTRANS_ReadHeader(in),
                     .type = static_cast<NattType>(in.U8()),
                     .sequence = in.U8(),
                     .extraLength = in.U8()};
    const uint8_t flags = in.U8();
    message.fromDialler = (flags & kFromDiallerBit) != 0;
    message.aboutRequestDig = (flags & kAboutRequestDigBit) != 0;
    message.hasIpv6Fields = (flags & kHasIpv6FieldsBit) != 0;
    message.otherFlags = flags & kOtherFlagsMask;
    message.dialler.ipv4 = in.U32();
    message.dialled.ipv4 = in.U32();
    message.dialler.port = in.U16();
    message.dialled.port = in.U16();
    message.key = {.source = in.U32(), .destination = in.U32(), .session = in.U32()};
    if (message.hasIpv6Fields) {
        message.dialler.ipv6 = in.Array<sizeof(platform::Ipv6Address)>();
        message.dialled.ipv6 = in.Array<sizeof(platform::Ipv6Address)>();
    }
    return in.Ok() ? std::optional(message) : std::nullopt;
}

std::vector<uint8_t> EncodeNattMessage(const NATT_MSG& message) {
    std::vector<uint8_t> bytes(kMessageBytes + (message.type == NattType::kSucceed ? message.extraLength : 0));
    ByteWriter out(bytes);
    CTRANS_WriteHeader(out, message.transaction);
    out.U8(static_cast<uint8_t>(message.type))
        .U8(message.sequence)
        .U8(message.extraLength)
        .U8(message.otherFlags | BitIf(message.fromDialler, kFromDiallerBit) |
            BitIf(message.aboutRequestDig, kAboutRequestDigBit) | BitIf(message.hasIpv6Fields, kHasIpv6FieldsBit))
        .U32(message.dialler.ipv4)
        .U32(message.dialled.ipv4)
        .U16(message.dialler.port)
        .U16(message.dialled.port)
        .U32(message.key.source)
        .U32(message.key.destination)
        .U32(message.key.session)
        .Bytes(message.dialler.ipv6)
        .Bytes(message.dialled.ipv6);
    return bytes;
}

std::array<uint8_t, 12> EncodeNattRegistration(QvrpAddr node) {
    std::array<uint8_t, 12> bytes{};
    ByteWriter(bytes, kRegistrationNodeOffset).U32(node);
    return bytes;
}

}  // namespace orx
