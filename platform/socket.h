// TCP and UDP sockets.
//
// Every socket is non-blocking, can be attached to a completion port, is not inherited by child processes and raises
// no signal. To block, wait for readiness first. Any thread may call any function, and several may do I/O on one
// socket at once; only closing, releasing and moving a socket must not overlap with another call on it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "bytes.h"
#include "platform/address.h"

namespace orx::platform {

// Makes sockets usable. Calls nest: each successful start is matched by one stop, after the last socket is closed.
bool StartNetworking();
void StopNetworking();

// The system's number for the calling thread's last failure of a function that answered false or nothing.
int LastSocketError();
// The system's one-line text for an error number.
std::string SystemErrorText(int error);

// The raw value, for carrying a socket inside a message. Wrap it in a Socket again to use or close it.
using SocketHandle = uintptr_t;
inline constexpr SocketHandle kInvalidSocket = ~SocketHandle{0};

enum class SocketKind : uint8_t { kDatagram, kStream };

enum class IoStatus : uint8_t {
    kOk,          // a stream receive of 0 bytes is the peer's orderly close; a datagram may be empty
    kWouldBlock,  // nothing was transferred; never the status of a completion
    kTruncated,   // the datagram was longer than the buffer; the socket is still usable
    kCancelled,   // completions only: the socket was cancelled, closed or taken back first
    kFailed,
};

struct IoResult {
    IoStatus status = IoStatus::kOk;
    size_t bytes = 0;
    int error = 0;  // the system's number, for the log
    // A connect or accept for which the system could not supply its call (on Windows, AcceptEx or ConnectEx, which
    // WSAIoctl finds); `error` is from that search.
    bool noSystemCall = false;

    bool Ok() const { return status == IoStatus::kOk; }
};

// One datagram in two pieces, either of which may be empty.
struct OutgoingDatagram {
    Endpoint to{};
    ByteView header{};
    ByteView payload{};
};

// Room for one datagram: its first bytes fill `header`, the rest goes to `payload`.
struct IncomingDatagram {
    MutableBytes header{};
    MutableBytes payload{};
    Endpoint from{};
    size_t size = 0;  // of both pieces together
    bool truncated = false;
};

// Owns one socket and closes it.
class Socket {
public:
    Socket() = default;
    explicit Socket(SocketHandle handle) : handle_(handle) {}
    Socket(Socket&& other) noexcept : handle_(other.Release()) {}
    Socket& operator=(Socket&& other) noexcept;
    ~Socket() { Close(); }

    // The result is not open on failure. A datagram socket is not disturbed by ICMP errors.
    static Socket Open(Family family, SocketKind kind);

    bool IsOpen() const { return handle_ != kInvalidSocket; }
    SocketHandle Handle() const { return handle_; }
    // Gives up ownership without closing.
    SocketHandle Release() { return std::exchange(handle_, kInvalidSocket); }
    // A stream still delivers what was sent, unless received bytes lie unread: then the system resets it.
    // Leaves LastSocketError as it was.
    void Close();

    // Before Bind, and only for a fixed port: with port 0 two such sockets may be given the same one.
    bool SetReuseAddress() const;
    // For a socket that was handed over: whoever had it may have made it blocking.
    bool SetNonBlocking() const;
    // Before Bind: lets an IPv6 socket serve IPv4 peers too, under their ToV4Mapped addresses.
    bool SetDualStack() const;
    // Turns Nagle's delay off.
    bool SetNoDelay() const;
    // Makes the close abortive: the peer sees a reset, and unsent bytes are dropped.
    bool SetResetOnClose(bool on = true) const;
    bool SetReceiveBufferSize(int bytes) const;
    bool SetSendBufferSize(int bytes) const;
    // Keeps the queue of a stream's bytes that are not yet on the wire short, without limiting those in flight.
    void LimitUnsentBytes(int bytes) const;
    // Multicast datagrams leave through the interface that holds this address.
    bool SetMulticastInterface(Ipv4Address localAddress) const;

    bool Bind(const Endpoint& local) const;
    bool Listen(int backlog) const;
    // Ends the stream after the bytes already sent; receiving goes on.
    bool ShutdownSend() const;
    std::optional<Endpoint> LocalEndpoint() const;
    std::optional<Endpoint> PeerEndpoint() const;

    // Streams. A send may take only the first part of the bytes.
    IoResult Send(ByteView bytes) const;
    IoResult Receive(MutableBytes buffer) const;

    // Datagrams. The endpoint has the socket's family.
    IoResult SendTo(ByteView datagram, const Endpoint& to) const;
    IoResult ReceiveFrom(MutableBytes buffer, Endpoint& from) const;

    // Sends in order with as few system calls as possible, and returns how many datagrams are done with: fewer than
    // all when the send buffer is full. One that the system refuses counts as done, like one lost on the way.
    size_t SendBatch(std::span<const OutgoingDatagram> datagrams) const;
    // Fills the first entries with datagrams that have already arrived, and returns their number.
    size_t ReceiveBatch(std::span<IncomingDatagram> datagrams) const;

    // False when the time ran out first. A failed socket counts as ready.
    bool WaitReadable(std::chrono::milliseconds timeout) const;
    bool WaitWritable(std::chrono::milliseconds timeout) const;

private:
    SocketHandle handle_ = kInvalidSocket;
};

// Lets one thread sleep until a socket has input, and any other thread wake it. The socket outlives the waiter.
class ReadWaiter {
public:
    // Null on failure.
    static std::unique_ptr<ReadWaiter> Create(const Socket& socket);
    virtual ~ReadWaiter() = default;

    // Returns on input, on a wake-up or after the timeout; true when there may be input.
    virtual bool Wait(std::chrono::milliseconds timeout) = 0;
    // Ends the current wait, or else the next one.
    virtual void Wake() = 0;
};

struct Resolution {
    std::optional<Endpoint> endpoint;  // the first answer, with port 0
    int error = 0;                     // the resolver's number when there is none
};

// Asks the system's resolver, and blocks for as long as that takes.
Resolution Resolve(const std::string& host, Family family);

}  // namespace orx::platform
