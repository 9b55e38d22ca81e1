// The one TLS engine. It never touches a socket: ciphertext is fed in and taken out by its user.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "bytes.h"
#include "common/pem.h"

namespace orx {

// The installation's server credentials; null when they do not parse.
OpenSslPtr<X509> QSOCK_LoadServerCertificate();
OpenSslPtr<EVP_PKEY> QSOCK_LoadServerKey();

// A role with its credentials from the installation. Any thread may start sessions from it; it outlives them.
class TlsContext {
public:
    // Presents the server certificate and asks for none.
    static std::optional<TlsContext> ForNodeServer();
    // Accepts only the node certificate.
    static std::optional<TlsContext> ForNodeClient();
    // Accepts the pinned certificate, or a verified one that is named under the cloud's domain.
    static std::optional<TlsContext> ForCloudClient();

private:
    friend class TlsSession;

    bool AcceptsServer(const SSL& session) const;

    OpenSslPtr<SSL_CTX> context_;
    bool isServer_ = false;
    OpenSslPtr<X509> pinned_;
    std::string domainSuffix_;  // empty when only the pinned certificate will do
};

struct TlsRead {
    enum class Outcome : uint8_t {
        kUp,  // the handshake has finished and the peer is accepted; comes once, before any data
        kData,
        kNeedsInput,
        kClosed,  // by the peer
        kRejected,
        kProtocolError,
        kFailed,
    };

    Outcome outcome = Outcome::kFailed;
    ByteView data{};
    int error = 0;             // the engine's code for a failure
    unsigned long reason = 0;  // the last entry of its error queue
};

// One session, for one thread at a time. No call leaves anything in that thread's error queue.
class TlsSession {
public:
    // A client's first flight is then waiting as output. Null on failure.
    static std::unique_ptr<TlsSession> Start(const TlsContext& context);

    bool IsUp() const { return up_; }

    bool Feed(ByteView ciphertext);
    // Call it until it needs input or ends; any call may leave output.
    TlsRead Read(MutableBytes buffer);

    // Encrypts all of `plaintext`, as one record if it fits one.
    bool Write(ByteView plaintext);
    // Adds the closing alert to the output of a session that is up.
    void Shutdown();

    bool HasOutput() const;
    // Returns the number of bytes written.
    size_t TakeOutput(MutableBytes buffer);

private:
    explicit TlsSession(const TlsContext& context) : context_(context) {}

    TlsRead Handshake();
    TlsRead Explain(int result) const;

    const TlsContext& context_;
    OpenSslPtr<SSL> session_;
    bool up_ = false;
};

std::string TLS_ReasonText(unsigned long reason);

// The last act of a thread that has used the engine: frees what OpenSSL keeps for it.
void TLS_LeaveThread();

}  // namespace orx
