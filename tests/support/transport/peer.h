// The far end of a TCP connection. It never blocks, so that the test's thread can play it between its other duties.
#pragma once

#include <string>

#include "platform/completion_port.h"
#include "support/transport/credentials.h"
#include "support/vos/test_runtime.h"
#include "transport/tls.h"

namespace orx::test {

inline constexpr auto kAnyLoopbackPort = platform::Endpoint::Ipv4(platform::kIpv4Loopback, 0);

void StartNetworkingOnce();
platform::Socket BoundSocket(platform::SocketKind kind, platform::Endpoint local = kAnyLoopbackPort);
uint16_t PortOf(const platform::Socket& socket);

class Peer {
public:
    enum class Input : uint8_t { kOpen, kClosed, kReset };

    static Peer ConnectTo(uint16_t port);
    explicit Peer(platform::Socket connected) : socket(std::move(connected)) {}

    // From here on `unsent` and `received` are plaintext, and this end is the server.
    void ServeTls(const Credential& credential);
    void CloseTls();

    // Each does what is possible at once. Write tells whether all has gone out.
    bool Write();
    void Read(size_t limit = size_t{64} * 1024);
    void Pump() {
        Read();
        Write();
    }
    void Reset();

    platform::Socket socket;
    std::string unsent;
    std::string received;
    Input input = Input::kOpen;

private:
    void Decrypt(ByteView ciphertext);
    void Encrypt();

    OpenSslPtr<SSL> tls_;
    std::string wire_;
    size_t wireSent_ = 0;
};

// Accepts the connections that the library makes.
class PeerServer {
public:
    explicit PeerServer(platform::Endpoint local = kAnyLoopbackPort);

    uint16_t Port() const { return PortOf(listener_->GetSocket()); }
    // Runs the runtime until a client has come.
    Peer Accept(TestRuntime& runtime);

private:
    std::unique_ptr<platform::CompletionPort> completions_ = platform::CompletionPort::Create();
    std::unique_ptr<platform::AsyncSocket> listener_;
};

}  // namespace orx::test
