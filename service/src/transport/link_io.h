// The steps between a socket's bytes and a connection's owner that QTCP and QUDT share. For the transport's thread.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>

#include "transport/link_record.h"
#include "transport/tls.h"

namespace orx {

// Both roles of a node towards other nodes.
struct NodeTls {
    // No result when the installation's credentials will not do.
    static std::optional<NodeTls> Load();

    TlsContext server;
    TlsContext client;
};

// Decides, once and for all, what an accepted peer speaks.
bool OpensTls(ByteView firstChunk);

// Hands what `ciphertext` completes to the owner, a frame's worth at a time, and calls `onUp` when the handshake
// finishes. A result is the status with which the connection ends.
std::optional<TransportStatus> PumpTls(const LinkRecord& record, TlsSession& tls, ByteView ciphertext,
                                       const std::function<bool()>& onUp);

// The room that one pull may need in a batch, with what TLS adds to it.
inline constexpr size_t kBatchSlotBytes = kPullBufferBytes + 128;

struct Batch {
    ByteView bytes{};
    bool full = false;    // the owner may have more
    bool failed = false;  // after these bytes
};

// Pulls at most once per slot of `room`, for one send. Under TLS the engine's own output comes first, and every pull
// becomes one record. A pull for which `divert` answers true has gone another way and is left out.
Batch PullBatch(LinkRecord& record, TlsSession* tls, MutableBytes room,
                const std::function<bool(ByteView)>& divert = {});

}  // namespace orx
