// DNS messages for the tests of QDNS and EEPP.
#pragma once

#include <algorithm>
#include <string_view>

#include "support/wire.h"

namespace orx::test {

inline Bytes DnsQuestionBytes(std::string_view name) {
    Bytes bytes;
    while (!name.empty()) {
        const std::string_view label = name.substr(0, name.find('.'));
        bytes = Join({bytes, Le(label.size(), 1), Copy(AsBytes(label))});
        name.remove_prefix(std::min(name.size(), label.size() + 1));
    }
    return Join({bytes, Hex("00 0001 0001")});
}

// Asks for the name's IPv4 address.
inline Bytes DnsQuery(std::string_view name, uint16_t id = 1) {
    return Join({Be(id, 2), Hex("0100 0001 0000 0000 0000"), DnsQuestionBytes(name)});
}

inline Bytes DnsResponse(std::string_view name, uint32_t address, uint16_t id = 1) {
    return Join({Be(id, 2), Hex("8180 0001 0001 0000 0000"), DnsQuestionBytes(name),
                 Hex("C00C 0001 0001 0000003C 0004"), Be(address, 4)});
}

inline Bytes DnsNameError(std::string_view name, uint16_t id = 1) {
    return Patched(DnsQuery(name, id), 2, Hex("8183"));
}

}  // namespace orx::test
