// Responses by their question. They stay until they are pushed out or flushed, whatever their time to live.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "common/keyed_set.h"
#include "tunnel/qdns/dns_message.h"

namespace orx {

class ResponseCache {
public:
    // The response to this question; empty while there is none. A new question is remembered, in place of the oldest
    // when the cache is full.
    ByteView Ask(const DnsQuestion& question);
    // False for a response that is too long, or to a question that nobody asked.
    bool Store(const DnsQuestion& question, ByteView response);
    void Clear() { responses_.Clear(); }

private:
    struct Key {
        explicit Key(const DnsQuestion& question);

        uint16_t type;
        uint16_t recordClass;
        std::array<char, kMaxDnsNameChars + 1> name{};
    };

    KeyedSet<Key, std::vector<uint8_t>> responses_;
};

}  // namespace orx
