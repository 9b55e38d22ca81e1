#include "overlay/qvrp/route_probe.h"

namespace orx::qvrp {
namespace {

constexpr uint8_t kUsable = 1;
constexpr uint8_t kCongested = 2;
constexpr size_t kReservedBytes = 3;

}  // namespace

RouteProbe ParseRouteProbe(ByteView payload) {
    ByteReader in(payload);
    const QvrpAddr node = in.U32();
    const uint8_t status = in.U8();
    in.Skip(kReservedBytes);
    const RouteReport report{node, (status & kUsable) != 0, (status & kCongested) != 0, in.U32()};
    if (!in.Ok()) return {};
    return {report, in.U32()};
}

size_t WriteRouteProbe(MutableBytes frame, FRAME_HEADER header, const RouteReport& report, uint32_t originStamp) {
    header.frameClass = FRAME_CLASS::kRouteProbe;
    header.length = FrameLengthFor(kRouteProbePayloadBytes);
    WriteFrameEnvelope(frame, header);
    ByteWriter(frame, kFrameHeaderBytes)
        .U32(report.node)
        .U8((report.usable ? kUsable : 0) | (report.congested ? kCongested : 0))
        .Zeros(kReservedBytes)
        .U32(report.latency)
        .U32(originStamp);
    return header.FrameBytes();
}

}  // namespace orx::qvrp
