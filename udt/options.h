#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>

#include "udt/congestion.h"
#include "udt/types.h"

namespace orx::udt {

// How far a socket has come; it decides which options may still change.
enum class Stage : uint8_t { kNew, kOpened, kConnectingOrConnected };

struct Options {
    int32_t mss = 1444;
    bool sendBlocking = true;
    bool recvBlocking = true;
    int32_t flowWindowPackets = 25600;
    int32_t sendBufferPackets = 8191;
    int32_t recvBufferPackets = 8193;
    bool announceRecvBuffer = false;  // the size was chosen by the application, so the peer is told
    Linger linger;
    int32_t udpSendBufferBytes = 65536;
    int32_t udpRecvBufferBytes = 8193 * 1444;
    bool rendezvous = false;
    int32_t sendTimeoutMillis = -1;
    int32_t recvTimeoutMillis = -1;
    bool reuseAddress = true;
    int64_t maxBytesPerSecond = -1;
    std::shared_ptr<const CCCVirtualFactory> congestionFactory = std::make_shared<CCCFactory<CUDTCC>>();

    // Throws, with nothing changed, when the option is unknown, comes too late or has a bad value.
    void set(Option option, const OptionValue& value, Stage stage);

    // The window that the handshake offers.
    int32_t offeredFlowWindow() const { return std::min(recvBufferPackets, flowWindowPackets); }
};

}  // namespace orx::udt
