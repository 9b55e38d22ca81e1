// An adjacent node played by the test over a real loopback TCP connection. It shares no code with the library's frames.
// Every wait pumps the runtime, and fails the test when its deadline passes.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "platform/completion_port.h"
#include "qvrp_addr.h"
#include "support/vos/test_runtime.h"
#include "support/wire.h"

struct ssl_st;

namespace orx::test {

inline constexpr uint8_t kPlainFlags = 0x31;
inline constexpr uint8_t kLearnFlags = 0x71;
inline constexpr uint8_t kReplyFlags = 0xF1;

struct WireFrame {
    uint8_t flags = kPlainFlags;
    uint8_t frameClass = 0;
    QvrpAddr source = 0;
    QvrpAddr destination = 0;
    Bytes payload{};  // of a received frame, with its padding
    uint8_t subType = 0;

    Bytes Encode() const;
};

enum class Security : uint8_t { kPlain, kTls };

class ScriptedPeer {
public:
    ScriptedPeer(TestRuntime& runtime, QvrpAddr address, Security security = Security::kPlain);
    ~ScriptedPeer();

    // As the client. Join also announces itself, and returns when the node can route to this peer.
    void Connect(uint16_t port);
    void Announce();
    void Join(uint16_t port);

    // As the server. Accept returns with the node's announcement still to be read; Welcome also acknowledges it.
    uint16_t Listen();
    void Accept();
    void Welcome(uint8_t ackFlags = 0xF9);

    void Send(const WireFrame& frame) { SendBytes(frame.Encode()); }
    void SendBytes(ByteView bytes);

    // The next frame that is not a keepalive.
    WireFrame Next();
    // Returns when the node has handled all that was sent to it, and sent all that it had.
    void Sync();
    // Sync, then all frames so far, keepalives aside.
    std::vector<WireFrame> Drain();
    // Reads what has arrived, without waiting or pumping.
    void Poll();

    void Close();
    bool AwaitClosed();

    const QvrpAddr address;
    bool answersKeepalives = true;
    std::vector<WireFrame> keepalives;  // all that arrived
    std::deque<WireFrame> frames;       // the others, until they are taken

private:
    void Begin(platform::Socket socket, bool asClient);
    void SendRaw(ByteView bytes);
    void FlushTls();
    void Decrypt(ByteView bytes);
    void CutFrames();
    void Take(WireFrame frame);
    bool Await(const std::function<bool()>& done);

    TestRuntime& runtime_;
    const Security security_;
    std::unique_ptr<platform::CompletionPort> port_;
    std::unique_ptr<platform::AsyncSocket> listener_;
    platform::Socket socket_;
    std::unique_ptr<ssl_st, void (*)(ssl_st*)> tls_;
    Bytes unparsed_;
    bool closed_ = false;
    uint32_t requested_ = 0;
    uint32_t echoed_ = 0;
};

}  // namespace orx::test
