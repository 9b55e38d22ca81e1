// Reading DNS messages (RFC 1035). Pure functions that never look outside the message.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bytes.h"
#include "platform/address.h"

namespace orx {

inline constexpr size_t kDnsHeaderBytes = 12;
inline constexpr size_t kMaxDnsNameChars = 255;

struct DnsHeader {
    uint16_t id = 0;
    uint8_t responseCode = 0;
    uint16_t questionCount = 0;
    uint16_t answerCount = 0;
};
std::optional<DnsHeader> ParseDnsHeader(ByteView message);

struct DnsName {
    std::string text;  // dotted, in the letter case of the message
    size_t end = 0;    // the offset of what follows the name
};
enum class NamePointers : bool { kRefused, kAllowed };
// Nothing for the root, a name that is too long, and a pointer that does not lead backwards.
std::optional<DnsName> QDNS_DecodeName(ByteView message, size_t offset, NamePointers pointers);

struct DnsQuestion {
    std::string name;
    uint16_t type = 0;
    uint16_t recordClass = 0;
    size_t end = 0;

    bool AsksForIpv4() const;
};
// The question section, of a message that has exactly one question.
std::optional<DnsQuestion> QDNS_ParseQuestions(ByteView message);

struct DnsAnswers {
    std::vector<platform::Ipv4Address> addresses;
    uint16_t count = 0;  // the records that were whole
    size_t end = 0;      // where the walk stopped
};
// Walks up to `count` records from `offset`, and stops at the first that is malformed.
DnsAnswers ParseDnsAnswers(ByteView message, size_t offset, uint16_t count);

}  // namespace orx
