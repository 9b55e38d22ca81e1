// Bytes written out by hand, so that no wire format is tested against its own encoder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bytes.h"

namespace orx::test {

using Bytes = std::vector<uint8_t>;

// Pairs of hexadecimal digits, with blanks anywhere between them.
inline Bytes Hex(std::string_view text) {
    Bytes bytes;
    for (size_t at = 0; (at = text.find_first_not_of(' ', at)) != std::string_view::npos; at += 2) {
        bytes.push_back(static_cast<uint8_t>(std::stoul(std::string(text.substr(at, 2)), nullptr, 16)));
    }
    return bytes;
}

inline Bytes Le(uint64_t value, size_t width) {
    Bytes bytes;
    for (; bytes.size() < width; value >>= 8) bytes.push_back(static_cast<uint8_t>(value));
    return bytes;
}
inline Bytes Be(uint64_t value, size_t width) {
    const Bytes little = Le(value, width);
    return {little.rbegin(), little.rend()};
}

inline Bytes Join(std::initializer_list<Bytes> pieces) {
    Bytes bytes;
    for (const Bytes& piece : pieces) bytes.insert(bytes.end(), piece.begin(), piece.end());
    return bytes;
}

inline Bytes Copy(ByteView bytes) { return {bytes.begin(), bytes.end()}; }

// Empty when that range is not all there.
inline Bytes Slice(ByteView bytes, size_t offset, size_t count) { return Copy(ByteReader(bytes, offset).Take(count)); }

inline Bytes Patched(Bytes bytes, size_t offset, const Bytes& patch) {
    ByteWriter(bytes, offset).Bytes(patch);
    return bytes;
}

}  // namespace orx::test
