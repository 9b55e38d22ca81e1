// A web server whose answers a test scripts. It serves from a thread of its own.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"

struct ssl_ctx_st;

namespace orx::test {

inline platform::Endpoint At(const char* address, uint16_t port) {
    return platform::Endpoint::Ipv4(platform::ParseIpv4(address).value(), port);
}

struct Reply {
    std::string bytes{};  // none for silence
    bool close = false;
};

class WebServer {
public:
    enum class Security : bool { kPlain, kTls };
    // Gets each whole request, on the server's thread.
    using Script = std::function<Reply(const std::string& request)>;

    WebServer(const platform::Endpoint& local, Security security, Script script);
    ~WebServer();

    // The requests so far that hold `part`.
    std::vector<std::string> Requests(const std::string& part = "") const;
    size_t OpenConnections() const { return open_; }

private:
    struct Connection;

    void Run();
    bool Serve(Connection& connection);

    const Script script_;
    std::shared_ptr<ssl_ctx_st> tls_;
    platform::Socket listener_;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::atomic<size_t> open_ = 0;
    std::atomic<bool> stopping_ = false;
    std::thread thread_;
};

// A server that takes no connection and refuses none: its queue is full, so the system drops the requests for one
// unanswered.
class FullServer {
public:
    explicit FullServer(const platform::Endpoint& local);

private:
    platform::Socket listener_;
    platform::Socket queued_;
};

}  // namespace orx::test
