// NATT's message parser alone. The message, written again by our own writer, holds the same fields, and the answer to
// a Succeed the zeros that it announces.
#include <algorithm>

#include "support/wire.h"
#include "transport/natt/natt_message.h"

namespace orx {
namespace {

constexpr size_t kFieldsBytes = 32;
constexpr size_t kIpv6FieldsBytes = 32;

void Run(ByteView datagram) {
    const std::optional<NATT_MSG> message = ParseNattMessage(datagram);
    const bool announcesIpv6 = datagram.size() > 7 && (datagram[7] & 0x04) != 0;
    if (message.has_value() != (datagram.size() >= kFieldsBytes + (announcesIpv6 ? kIpv6FieldsBytes : 0))) {
        __builtin_trap();
    }
    if (!message) return;

    const std::vector<uint8_t> written = EncodeNattMessage(*message);
    const size_t extraBytes = message->type == NattType::kSucceed ? message->extraLength : 0;
    test::Bytes expected = test::Slice(datagram, 0, kFieldsBytes + (announcesIpv6 ? kIpv6FieldsBytes : 0));
    expected.resize(kFieldsBytes + kIpv6FieldsBytes + extraBytes);
    if (written != expected) __builtin_trap();
    const auto again = ParseNattMessage(written);
    if (!again || EncodeNattMessage(*again) != written) __builtin_trap();
}

}  // namespace
}  // namespace orx

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    orx::Run({data, size});
    return 0;
}
