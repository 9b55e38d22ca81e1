#include "overlay/latency_probe.h"

#include <algorithm>

#include "frame.h"

namespace orx {
namespace {

constexpr uint16_t kHopRecordBytes = 16;
constexpr size_t kPathWordOffset = 32;

constexpr uint8_t kDeviceKindMask = 0x1F;
constexpr uint8_t kEchoedKindMask = 0x20;
constexpr uint8_t kReportRequestedBit = 0x80;

constexpr uint8_t kAcceptsSplitBit = 0x04;
constexpr uint8_t kSplitAgreedBit = 0x08;
constexpr uint8_t kWantsFixedRouteBit = 0x10;
constexpr uint8_t kFixedRouteAgreedBit = 0x20;
constexpr uint8_t kAccountingBit = 0x40;
constexpr uint8_t kEchoedOptionsMask = 0x81;

constexpr uint32_t kNoPathHint = 0xFFFFFFFF;
constexpr uint32_t kPathLatencyMask = 0x00FFFFFF;
constexpr int kPathPriorityShift = 24;

ProbeOptions ParseOptions(uint8_t bits) {
    return {.acceptsSplit = (bits & kAcceptsSplitBit) != 0,
            .splitAgreed = (bits & kSplitAgreedBit) != 0,
            .wantsFixedRoute = (bits & kWantsFixedRouteBit) != 0,
            .fixedRouteAgreed = (bits & kFixedRouteAgreedBit) != 0,
            .accounting = (bits & kAccountingBit) != 0,
            .echoed = static_cast<uint8_t>(bits & kEchoedOptionsMask)};
}

uint8_t EncodeOptions(const ProbeOptions& options) {
    return options.echoed | BitIf(options.acceptsSplit, kAcceptsSplitBit) |
           BitIf(options.splitAgreed, kSplitAgreedBit) | BitIf(options.wantsFixedRoute, kWantsFixedRouteBit) |
           BitIf(options.fixedRouteAgreed, kFixedRouteAgreedBit) | BitIf(options.accounting, kAccountingBit);
}

}  // namespace

std::optional<LatencyProbe> ParseLatencyProbe(ByteView framePayload) {
    ByteReader in(framePayload, kModuleHeaderBytes);
    LatencyProbe probe{.version = in.U8(), .hopCount = in.U8()};
    in.Skip(sizeof kHopRecordBytes);
    probe.controlBlock = in.U16();
    probe.channelWindow = in.U16();
    probe.sequence = in.U16();
    const uint8_t kind = in.U8();
    probe.deviceKind = kind & kDeviceKindMask;
    probe.echoedKindBits = kind & kEchoedKindMask;
    probe.reportRequested = (kind & kReportRequestedBit) != 0;
    probe.options = ParseOptions(in.U8());
    probe.deviceStamp = in.U32();
    probe.homeStamp = in.U32();
    probe.lowerBytesPerSecond = in.U32();
    probe.upperBytesPerSecond = in.U32();
    probe.firstHop = {.node = in.U32(), .pathWord = in.U32(), .sentAtMicros = in.U64()};
    return in.Ok() ? std::optional(probe) : std::nullopt;
}

std::array<uint8_t, kLatencyProbeBytes> EncodeLatencyProbe(const LatencyProbe& probe) {
    std::array<uint8_t, kLatencyProbeBytes> bytes{};
    ByteWriter(bytes)
        .U8(probe.version)
        .U8(probe.hopCount)
        .U16(kHopRecordBytes)
        .U16(probe.controlBlock)
        .U16(probe.channelWindow)
        .U16(probe.sequence)
        .U8(static_cast<uint8_t>((probe.deviceKind & kDeviceKindMask) | probe.echoedKindBits |
                                 BitIf(probe.reportRequested, kReportRequestedBit)))
        .U8(EncodeOptions(probe.options))
        .U32(probe.deviceStamp)
        .U32(probe.homeStamp)
        .U32(probe.lowerBytesPerSecond)
        .U32(probe.upperBytesPerSecond)
        .U32(probe.firstHop.node)
        .U32(probe.firstHop.pathWord)
        .U64(probe.firstHop.sentAtMicros);
    return bytes;
}

void SetProbePathWord(MutableBytes framePayload, uint32_t pathWord) {
    ByteWriter(framePayload, kModuleHeaderBytes + kPathWordOffset).U32(pathWord);
}

uint32_t EncodePathHint(const PathHint& hint) {
    // One below the mask: a slow path must not spill into the priority, nor read as no hint at all.
    const uint32_t latency = std::min(hint.latencyMillis.value_or(kUnmeasuredPathMillis), kPathLatencyMask - 1);
    return uint32_t{hint.priority} << kPathPriorityShift | latency;
}

PathHint ParsePathHint(uint32_t pathWord) {
    if (pathWord == kNoPathHint) return {};
    return {pathWord & kPathLatencyMask, static_cast<uint8_t>(pathWord >> kPathPriorityShift)};
}

}  // namespace orx
