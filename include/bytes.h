// The one reader and the one writer for every wire format.
//
// Neither ever touches memory outside its view. The first access that does not fit makes the object fail for good:
// reads then give zeros, writes do nothing, and Ok() is false. So a parser reads all its fields and checks once.
// Plain names are little-endian, as the overlay is; the "Be" names are network order.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace orx {

static_assert(std::endian::native == std::endian::little);

using ByteView = std::span<const uint8_t>;
using MutableBytes = std::span<uint8_t>;

inline ByteView AsBytes(std::string_view text) { return {reinterpret_cast<const uint8_t*>(text.data()), text.size()}; }
inline std::string_view AsText(ByteView bytes) { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }

constexpr uint16_t SwapBytes(uint16_t value) { return __builtin_bswap16(value); }
constexpr uint32_t SwapBytes(uint32_t value) { return __builtin_bswap32(value); }

// For putting a byte of flags together.
constexpr uint8_t BitIf(bool set, uint8_t bit) { return set ? bit : 0; }

// A position in a view, and whether everything so far has fitted.
template <class Byte>
class ByteCursor {
public:
    explicit ByteCursor(std::span<Byte> bytes) : bytes_(bytes) {}

    bool Ok() const { return ok_; }
    size_t Position() const { return position_; }
    size_t Remaining() const { return ok_ ? bytes_.size() - position_ : 0; }

    // Steps over the next `count` bytes and returns them; empty when they are not all there.
    std::span<Byte> Take(size_t count) {
        ok_ = ok_ && count <= Remaining();
        if (!ok_) return {};
        position_ += count;
        return bytes_.subspan(position_ - count, count);
    }
    void Skip(size_t count) { Take(count); }

    // Goes to an offset from the start of the view.
    void Seek(size_t offset) {
        ok_ = ok_ && offset <= bytes_.size();
        if (ok_) position_ = offset;
    }

    // Everything before the position.
    std::span<Byte> Passed() const { return bytes_.first(position_); }

private:
    std::span<Byte> bytes_;
    size_t position_ = 0;
    bool ok_ = true;
};

class ByteReader : public ByteCursor<const uint8_t> {
public:
    explicit ByteReader(ByteView bytes, size_t offset = 0) : ByteCursor(bytes) { Seek(offset); }

    uint8_t U8() { return Read<uint8_t>(); }
    uint16_t U16() { return Read<uint16_t>(); }
    uint32_t U32() { return Read<uint32_t>(); }
    uint64_t U64() { return Read<uint64_t>(); }
    uint16_t U16Be() { return SwapBytes(U16()); }
    uint32_t U32Be() { return SwapBytes(U32()); }

    template <size_t kCount>
    std::array<uint8_t, kCount> Array() {
        return Read<std::array<uint8_t, kCount>>();
    }
    ByteView Rest() { return Take(Remaining()); }

private:
    template <class T>
    T Read() {
        T value{};
        if (const ByteView bytes = Take(sizeof value); Ok()) std::memcpy(&value, bytes.data(), sizeof value);
        return value;
    }
};

class ByteWriter : public ByteCursor<uint8_t> {
public:
    explicit ByteWriter(MutableBytes bytes, size_t offset = 0) : ByteCursor(bytes) { Seek(offset); }

    ByteWriter& U8(uint8_t value) { return Write(value); }
    ByteWriter& U16(uint16_t value) { return Write(value); }
    ByteWriter& U32(uint32_t value) { return Write(value); }
    ByteWriter& U64(uint64_t value) { return Write(value); }
    ByteWriter& U16Be(uint16_t value) { return U16(SwapBytes(value)); }
    ByteWriter& U32Be(uint32_t value) { return U32(SwapBytes(value)); }

    // `bytes` may overlap the view.
    ByteWriter& Bytes(ByteView bytes) {
        if (const MutableBytes room = Take(bytes.size()); !room.empty()) {
            std::memmove(room.data(), bytes.data(), room.size());
        }
        return *this;
    }
    ByteWriter& Zeros(size_t count) {
        std::ranges::fill(Take(count), uint8_t{0});
        return *this;
    }

private:
    template <class T>
    ByteWriter& Write(T value) {
        if (const MutableBytes room = Take(sizeof value); Ok()) std::memcpy(room.data(), &value, sizeof value);
        return *this;
    }
};

}  // namespace orx
