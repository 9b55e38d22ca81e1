// Asynchronous socket I/O whose results are collected from one queue.
//
// Starting an operation never fails and never calls back: whether it succeeds at once, fails, is cancelled or finds
// its socket closed, it comes out of CompletionPort::Wait exactly once. Its Operation and its buffer must live, and
// stay in place, until then. So to stop: close the sockets, wait until every operation has come back, then free.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "bytes.h"
#include "platform/address.h"
#include "platform/socket.h"

namespace orx::platform {

// Chosen by the user and handed back with each completion. As wide as a pointer: 32 bits on x86.
using CompletionKey = uintptr_t;

// One operation in flight; reusable once it has completed. Derive from it to keep the buffer and its owner alongside.
class Operation {
public:
    Operation();
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;
    ~Operation();

    Endpoint peer;    // after ReceiveFrom the sender, after Accept the client
    Socket accepted;  // after Accept the new connection: move it out

    // The back end's own part.
    struct Native;
    Native& GetNative() { return *native_; }

private:
    std::unique_ptr<Native> native_;
};

struct Completion {
    CompletionKey key = 0;
    Operation* operation = nullptr;  // null for a posted code
    uint32_t code = 0;               // what was given to Post
    IoResult result{};
};

// A socket attached to a port; destroying it closes it. Any thread may call it, also while another one closes it.
// At most one inbound (Receive, ReceiveFrom, Accept) and one outbound (Send, Connect) operation is in flight at a time.
class AsyncSocket {
public:
    virtual ~AsyncSocket() = default;

    // On a listening socket. A client that gives up early may show as a failed accept: accept again.
    virtual void Accept(Operation& operation) = 0;
    // On a bound stream socket; start nothing else on it until this has completed.
    virtual void Connect(Operation& operation, const Endpoint& peer) = 0;
    // Completes when the system has taken the bytes. Should it report fewer, send the rest.
    virtual void Send(Operation& operation, ByteView bytes) = 0;
    // Completes with whatever has arrived on a stream. The buffer is not empty.
    virtual void Receive(Operation& operation, MutableBytes buffer) = 0;
    // Completes with one datagram.
    virtual void ReceiveFrom(Operation& operation, MutableBytes buffer) = 0;

    // Takes the socket back, open, with nothing pending on it; it cannot be attached again. Operations in flight
    // complete as kCancelled unless they had already finished, and so does every later one.
    virtual Socket Detach() = 0;
    // Likewise, but closes it: at the latest when its operations have come back. A send in flight may be cut short.
    virtual void Close() = 0;

    // For options and for sends that bypass the port. Using it must not overlap with Detach or Close.
    virtual const Socket& GetSocket() const = 0;
};

// Any thread may call it, and several may wait at once. It outlives its sockets.
class CompletionPort {
public:
    static constexpr std::chrono::milliseconds kForever{-1};

    // Null on failure.
    static std::unique_ptr<CompletionPort> Create();
    virtual ~CompletionPort() = default;

    // Takes the socket over; its completions carry `key`. On failure the socket is closed and the result is null.
    virtual std::unique_ptr<AsyncSocket> Attach(Socket socket, CompletionKey key) = 0;

    // Queues a completion without an operation. One waiter may collect several, so to end a pool of workers post
    // one code and let each worker post it again as it leaves.
    virtual void Post(CompletionKey key, uint32_t code) = 0;

    // Fills the first entries, oldest first, and returns their number: 0 only when the time ran out.
    virtual size_t Wait(std::span<Completion> completions, std::chrono::milliseconds timeout) = 0;
};

}  // namespace orx::platform
