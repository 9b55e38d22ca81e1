// Reading and writing the control plane's texts. The comparisons without regard to letter case are in
// common/public.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/public.h"
#include "platform/address.h"
#include "vos/os_print.h"

namespace orx {

std::string Format(const char* format, ...) ORX_PRINTF(1, 2);

// Empty pieces are kept; an empty text has no pieces.
std::vector<std::string_view> Split(std::string_view text, char separator);

std::string_view TrimLeadingBlanks(std::string_view text);

constexpr bool Contains(std::string_view text, std::string_view part) { return text.find(part) != text.npos; }
constexpr bool IsControlCharacter(char c) { return static_cast<unsigned char>(c) < ' ' || c == '\x7F'; }

// The number that the leading decimal digits spell: 0 when there are none, at most UINT32_MAX.
uint32_t LeadingNumber(std::string_view text);
// The same, for a port; nothing when it is above 65535.
std::optional<uint16_t> LeadingPort(std::string_view text);
// A text of decimal digits only.
std::optional<uint32_t> ParseNumber(std::string_view text);

// A dotted IPv4 or node address other than 255.255.255.255, which stands for "none".
std::optional<platform::Ipv4Address> ParseDottedAddress(std::string_view text);

}  // namespace orx
