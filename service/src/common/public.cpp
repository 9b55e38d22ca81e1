#include "common/public.h"

#include <algorithm>

namespace orx {
namespace {

constexpr char ToLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr bool SameLetter(char a, char b) { return ToLower(a) == ToLower(b); }

bool HasFreeShare(uint32_t divisor) {
    const BlockUsage usage = BLOCK_GetPacketPoolUsage();
    return usage.Free() >= usage.capacity / divisor;
}

}  // namespace

bool BLOCK_HasFreeHalf() { return HasFreeShare(2); }
bool BLOCK_HasFreeFifth() { return HasFreeShare(5); }
bool BLOCK_HasFreeTenth() { return HasFreeShare(10); }
bool BLOCK_HasFreeTwentieth() { return HasFreeShare(20); }

PrivateClass IP_GetPrivateClass(uint32_t address) {
    const auto isIn = [address](uint32_t network, int prefixBits) {
        return (address ^ network) >> (32 - prefixBits) == 0;
    };
    if (isIn(0x7F000001, 32)) return PrivateClass::kLoopback;
    if (isIn(0x0A000000, 8)) return PrivateClass::kNet10;
    if (isIn(0xAC100000, 12)) return PrivateClass::kNet172;
    if (isIn(0xC0A80000, 16)) return PrivateClass::kNet192;
    return PrivateClass::kPublic;
}

std::string_view PUB_TrimLineEnd(std::string_view text) { return text.substr(0, text.find_last_not_of("\r\n") + 1); }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) { return std::ranges::equal(a, b, SameLetter); }

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    return EqualsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

bool EndsWithIgnoringCase(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && EqualsIgnoringCase(text.substr(text.size() - suffix.size()), suffix);
}

size_t FindIgnoringCase(std::string_view text, std::string_view part) {
    const auto found = std::search(text.begin(), text.end(), part.begin(), part.end(), SameLetter);
    return found == text.end() ? std::string_view::npos : static_cast<size_t>(found - text.begin());
}

}  // namespace orx
