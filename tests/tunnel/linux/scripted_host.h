// The host's side of the adapter: packets written out by hand, and just enough TCP to hold a connection.
#pragma once

#include <optional>
#include <vector>

#include "support/wire.h"

namespace orx::test::stream {

// Every packet that the library has written to the adapter and no HostConnection has claimed.
extern std::vector<Bytes> toHost;
void CaptureAdapterWrites();

// Through the glue's message handler, as the packet entry does it.
bool FromAdapter(const Bytes& packet);

// Whether the IP checksum and that of the TCP or UDP behind a 20-byte header are right.
bool HasValidChecksums(const Bytes& packet);

struct HostConnection {
    static constexpr uint8_t kFin = 0x01, kSyn = 0x02, kRst = 0x04, kAck = 0x10;

    uint32_t source = 0xC0A80502;       // 192.168.5.2
    uint32_t destination = 0xCB007105;  // 203.0.113.5
    uint16_t sourcePort = 50000;
    uint16_t destinationPort = 443;
    uint16_t window = 65535;

    uint32_t next = 1000;
    uint32_t expected = 0;
    uint32_t sendLimit = 0;  // where the stack's window ends
    bool sawSynAck = false;
    bool sawFin = false;
    bool sawReset = false;
    Bytes received;

    void Send(uint8_t flags, const Bytes& data = {});
    // False when the stack does not answer.
    bool Connect();
    // Sends as much as the stack's window allows, and returns how much that was.
    size_t Write(const Bytes& data);

    // Takes this connection's packets as a strict host would: in order, within the window, and with valid checksums.
    // Returns whether any of them calls for an acknowledgement.
    bool Take();
    // Takes and acknowledges until the stack falls silent.
    void Receive();
};

}  // namespace orx::test::stream
