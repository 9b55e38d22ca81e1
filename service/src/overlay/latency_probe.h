// The latency probe: what a device asks its home node, and what comes back. Pure functions, any thread.
//
// DTCT builds and answers probes. On the way QVTP uses the path word of the first hop record: the sending side writes
// what it knows of the path into it, and the receiving side replaces that by the connection on which to answer.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "bytes.h"
#include "qvrp_addr.h"

namespace orx {

inline constexpr size_t kLatencyProbeBytes = 44;
inline constexpr uint8_t kMaxProbeHops = 32;
// In a request, in place of the home node's stamp: the options and the channel window are filled in.
inline constexpr uint32_t kProbeHasOptions = 1;

struct ProbeOptions {
    bool acceptsSplit = false;  // the device takes packets in two fragments
    bool splitAgreed = false;
    bool wantsFixedRoute = false;
    bool fixedRouteAgreed = false;
    bool accounting = false;  // the home node wants the traffic counted
    uint8_t echoed = 0;       // bits without a meaning here, in their places
};

struct ProbeHop {
    QvrpAddr node = 0;  // 0 for the originator
    uint32_t pathWord = 0;
    uint64_t sentAtMicros = 0;
};

struct LatencyProbe {
    uint8_t version = 0;
    uint8_t hopCount = 0;
    uint16_t controlBlock = 0;
    uint16_t channelWindow = 0;
    uint16_t sequence = 0;
    uint8_t deviceKind = 0;
    uint8_t echoedKindBits = 0;    // without a meaning here, in their places
    bool reportRequested = false;  // the home node asks the device to report its traffic
    ProbeOptions options{};
    uint32_t deviceStamp = 0;
    uint32_t homeStamp = 0;
    uint32_t lowerBytesPerSecond = 0;
    uint32_t upperBytesPerSecond = 0;
    ProbeHop firstHop{};  // later hop records are never read

    // Whether the first hop record is the originator's own, so that its path word is a PathHint.
    bool StartsAtOriginator() const { return hopCount > 0 && firstHop.node == 0; }
};

// From a probe frame's payload, module header included. Nothing when it is too short for a probe with one hop.
std::optional<LatencyProbe> ParseLatencyProbe(ByteView framePayload);

// The probe with its first hop record, without the module header.
std::array<uint8_t, kLatencyProbeBytes> EncodeLatencyProbe(const LatencyProbe& probe);

// Overwrites the first hop's path word in a payload that ParseLatencyProbe accepts.
void SetProbePathWord(MutableBytes framePayload, uint32_t pathWord);

// The path word as a request leaves the device.
inline constexpr uint32_t kUnmeasuredPathMillis = 3000;
inline constexpr uint8_t kNoPathPriority = 0xFF;
struct PathHint {
    std::optional<uint32_t> latencyMillis{};
    uint8_t priority = kNoPathPriority;
};
// A latency that is not known goes out as kUnmeasuredPathMillis.
uint32_t EncodePathHint(const PathHint& hint);
PathHint ParsePathHint(uint32_t pathWord);

// The path word once a request has arrived.
constexpr uint32_t ArrivalPathWord(uint32_t connectionId) { return connectionId | 0xFFFF0000; }
constexpr uint16_t ArrivalConnection(uint32_t pathWord) { return static_cast<uint16_t>(pathWord); }

// Sequence numbers run from 0 to 0xFFFE and then start again.
inline constexpr int kProbeSequenceCount = 0xFFFF;

// Positive when `a` is the newer of the two.
constexpr int DTCT_SeqDiff(uint16_t a, uint16_t b) {
    const int difference = a - b;
    if (difference > kProbeSequenceCount / 2) return difference - kProbeSequenceCount;
    if (difference < -kProbeSequenceCount / 2) return difference + kProbeSequenceCount;
    return difference;
}

}  // namespace orx
