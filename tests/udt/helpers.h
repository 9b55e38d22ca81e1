#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "support/udt/simulation.h"
#include "udt/exception.h"

namespace orx::udt {

inline constexpr Micros kMilli = 1'000;
inline constexpr Micros kSecond = kMicrosPerSecond;

using Words = std::vector<uint32_t>;

inline Bytes InNetworkOrder(const Words& words) {
    Bytes bytes;
    for (const uint32_t word : words) {
        for (const int shift : {24, 16, 8, 0}) bytes.push_back(static_cast<uint8_t>(word >> shift));
    }
    return bytes;
}

inline Words WordsOf(ByteView bytes) {
    Words words;
    for (ByteReader in(bytes); in.Remaining() >= 4;) words.push_back(in.U32Be());
    return words;
}

// The code that a call throws, or kSuccess.
template <class Call>
int ErrorOf(Call call) {
    try {
        call();
    } catch (const CUDTException& error) {
        return error.getErrorCode();
    }
    return kSuccess;
}

// A piece of an endless stream of random bytes, whose period no packet or window size divides.
inline ByteView Pattern(size_t position, size_t length) {
    constexpr size_t kPeriod = 1'000'003;
    static const Bytes kTwoPeriods = [] {
        Bytes bytes(2 * kPeriod);
        std::minstd_rand random(7);
        for (size_t i = 0; i < kPeriod; ++i) bytes[i] = bytes[kPeriod + i] = static_cast<uint8_t>(random() >> 8);
        return bytes;
    }();
    return ByteView(kTwoPeriods).subspan(position % kPeriod, length);
}

inline bool IsPatternAt(size_t position, ByteView bytes) {
    return std::memcmp(bytes.data(), Pattern(position, bytes.size()).data(), bytes.size()) == 0;
}

// Which of kEventIn and kEventOut the registry has for a socket.
inline EventFlags ReadinessOf(CEventSlots& events, UDTSOCKET socket) {
    ReadySockets ready;
    events.setInterest(socket, kEventIn | kEventOut, 0);
    events.poll(ready);
    events.setInterest(socket, 0, 0);
    return (ready.readable.empty() ? 0 : kEventIn) | (ready.writable.empty() ? 0 : kEventOut);
}

}  // namespace orx::udt
