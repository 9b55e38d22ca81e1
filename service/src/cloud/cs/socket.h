// One of CS's two QCOMM sockets, which it closes and opens again and again. For the dispatcher.
#pragma once

#include <cstdint>
#include <optional>

#include "transport/qcomm.h"

namespace orx {

class CsSocket {
public:
    enum class Purpose : uint8_t { kServer = 0, kSsdp = 1 };

    explicit CsSocket(Purpose purpose) : key_(static_cast<uint32_t>(purpose)) {}

    // In place of the socket that is open.
    bool Open(platform::SocketKind kind, const platform::Endpoint& peer) {
        Close();
        peer_ = peer;
        slot_ = QCOMM_OpenSocket(kind, key_, kMidCs, peer.ipv4, peer.port);
        return IsOpen();
    }

    void Close() {
        if (!slot_) return;
        QCOMM_CloseSocket(kMidCs, key_, *slot_);
        Forget();
    }

    // For a socket that QCOMM has closed by itself.
    void Forget() {
        slot_.reset();
        // For the next three seconds the old key would only get the closing socket back, which sends nothing.
        key_ += kPurposeCount;
    }

    bool IsOpen() const { return slot_.has_value(); }
    // False also for what an earlier socket has left in the message ring.
    bool Owns(const QCOMM_EVENT& event) const { return slot_ == event.slot; }

    bool Send(ByteView data) const { return slot_ && QCOMM_SendTo(*slot_, peer_.ipv4, peer_.port, data); }
    bool SetMulticastInterface(platform::Ipv4Address local) const {
        return slot_ && QCOMM_SetMulticastInterface(*slot_, local);
    }

private:
    static constexpr uint32_t kPurposeCount = 2;

    uint32_t key_;
    std::optional<QcommSlot> slot_;
    platform::Endpoint peer_;
};

}  // namespace orx
