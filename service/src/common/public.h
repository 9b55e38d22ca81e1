// Small helpers that several modules share. Any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "vos/os_block.h"

namespace orx {

// The pool of packet-sized message blocks, whose fill is the library's measure of memory pressure.
inline BlockUsage BLOCK_GetPacketPoolUsage() { return BLOCK_GetUsage(BlockType::kMessage, BlockClass::k1552); }

// Whether at least that share of the packet pool is free.
bool BLOCK_HasFreeHalf();
bool BLOCK_HasFreeFifth();
bool BLOCK_HasFreeTenth();
bool BLOCK_HasFreeTwentieth();

enum class PrivateClass { kPublic = 0, kNet10 = 1, kNet172 = 2, kNet192 = 3, kLoopback = 100 };

// `address` is in host order. Only 127.0.0.1 counts as loopback.
PrivateClass IP_GetPrivateClass(uint32_t address);

// `text` without its trailing CR and LF characters.
std::string_view PUB_TrimLineEnd(std::string_view text);

// Letter case means ASCII only, whatever the host's locale.
bool EqualsIgnoringCase(std::string_view a, std::string_view b);
bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix);
bool EndsWithIgnoringCase(std::string_view text, std::string_view suffix);
size_t FindIgnoringCase(std::string_view text, std::string_view part);

}  // namespace orx
