// Starting values for a connection, by the peer's address.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

#include "platform/address.h"
#include "udt/handshake.h"
#include "udt/measurement.h"

namespace orx::udt {

struct CInfoBlock {
    platform::Family family = platform::Family::kIpv4;
    AddressWords address{};
    Micros rtt = 0;
    PacketRate bandwidth = 0;

    static CInfoBlock forPeer(const platform::Endpoint& peer) { return {peer.family, ToAddressWords(peer)}; }

    // Equal blocks describe the same peer.
    bool operator==(const CInfoBlock& other) const { return family == other.family && address == other.address; }
    uint32_t getKey() const;
};

// Thread-safe. Connections only read it, so unless its owner fills it they start from the defaults.
class CCache {
public:
    std::optional<CInfoBlock> lookup(const CInfoBlock& peer) const;
    // Replaces the entry with the same key. A full cache takes no new key.
    void store(const CInfoBlock& block);

private:
    static constexpr size_t kMaxEntries = 1024;

    mutable std::mutex mutex_;
    std::map<uint32_t, CInfoBlock> entries_;
};

}  // namespace orx::udt
