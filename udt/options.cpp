/*
 * Applies one socket option at a time: first it checks whether the stage still allows the change,
 * then whether the value has the right type and range, and only then assigns. Send and receive
 * buffer sizes arrive in bytes but are kept as whole packets, so the result depends on the MSS in
 * force at that moment.
 */
#include "udt/options.h"

#include <limits>

#include "udt/exception.h"
#include "udt/packet.h"

namespace orx::udt {
namespace {

constexpr int32_t kMinWindowPackets = 32;

// Options not listed may change at any stage; an unknown one passes here and is refused by set().
void CheckStage(Option option, Stage stage) {
    switch (option) {
        case OPT_MSS:
        case OPT_SEND_BUFFER:
        case OPT_RECV_BUFFER:
        case OPT_UDP_SEND_BUFFER:
        case OPT_UDP_RECV_BUFFER:
        case OPT_REUSE_ADDRESS:
            if (stage != Stage::kNew) throw CUDTException(kErrorBound);
            break;
        case OPT_CONGESTION_FACTORY:
        case OPT_RENDEZVOUS:
            if (stage == Stage::kConnectingOrConnected) throw CUDTException(kErrorBound);
            break;
        case OPT_FLOW_WINDOW:
            if (stage == Stage::kConnectingOrConnected) throw CUDTException(kErrorConnected);
            break;
        default: break;
    }
}

template <class T>
T As(const OptionValue& value) {
    // No conversion takes place: the value must hold exactly `T`.
    if (!std::holds_alternative<T>(value)) throw CUDTException(kErrorBadParameter);
    return std::get<T>(value);
}

bool AsFlag(const OptionValue& value) { return As<int64_t>(value) != 0; }

int32_t AsInt(const OptionValue& value, int32_t least = std::numeric_limits<int32_t>::min()) {
    const auto number = As<int64_t>(value);
    // Compared in 64 bits, before the cast could cut the number.
    if (number < least || number > std::numeric_limits<int32_t>::max()) throw CUDTException(kErrorBadParameter);
    return static_cast<int32_t>(number);
}

std::unique_ptr<CCCVirtualFactory> CloneOfFactory(const OptionValue& value) {
    const auto* factory = As<const CCCVirtualFactory*>(value);
    if (!factory) throw CUDTException(kErrorBadParameter);
    return factory->clone();
}

}  // namespace

void Options::set(Option option, const OptionValue& value, Stage stage) {
    CheckStage(option, stage);
    // With an MSS of 1444, 1000000 bytes make 1000000 / 1416 = 706 packets. The divisor stays
    // positive because set() keeps `mss` at 80 or more.
    const auto asPackets = [&] { return AsInt(value, 1) / (mss - kUdpIpHeaderBytes); };
    switch (option) {
        // Keeps the MSS within both UDP buffers, as their own cases do by raising a smaller size
        // to the MSS.
        case OPT_MSS: mss = std::min({AsInt(value, kMinMss), udpSendBufferBytes, udpRecvBufferBytes}); break;
        case OPT_SEND_BLOCKING: sendBlocking = AsFlag(value); break;
        case OPT_RECV_BLOCKING: recvBlocking = AsFlag(value); break;
        case OPT_CONGESTION_FACTORY: congestionFactory = CloneOfFactory(value); break;
        case OPT_FLOW_WINDOW: flowWindowPackets = std::max(AsInt(value, 1), kMinWindowPackets); break;
        case OPT_SEND_BUFFER: sendBufferPackets = std::max(asPackets(), 1); break;
        case OPT_RECV_BUFFER:
            // std::clamp needs its bounds in order, which holds because set() puts the flow window
            // at 32 or more. A window raised later does not enlarge this buffer.
            recvBufferPackets = std::clamp(asPackets(), kMinWindowPackets, flowWindowPackets);
            announceRecvBuffer = true;
            break;
        case OPT_LINGER: linger = As<Linger>(value); break;
        case OPT_UDP_SEND_BUFFER: udpSendBufferBytes = std::max(AsInt(value), mss); break;
        case OPT_UDP_RECV_BUFFER: udpRecvBufferBytes = std::max(AsInt(value), mss); break;
        case OPT_RENDEZVOUS: rendezvous = AsFlag(value); break;
        case OPT_SEND_TIMEOUT: sendTimeoutMillis = AsInt(value); break;
        case OPT_RECV_TIMEOUT: recvTimeoutMillis = AsInt(value); break;
        case OPT_REUSE_ADDRESS: reuseAddress = AsFlag(value); break;
        case OPT_MAX_BANDWIDTH: maxBytesPerSecond = As<int64_t>(value); break;
        default: throw CUDTException(kErrorUnsupported);
    }
}

}  // namespace orx::udt
