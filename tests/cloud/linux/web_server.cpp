#include "web_server.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <list>

#include "support/environment.h"
#include "support/transport/credentials.h"

namespace orx::test {
namespace {

int Descriptor(const platform::Socket& socket) { return static_cast<int>(socket.Handle()); }

std::shared_ptr<SSL_CTX> MakeCloudContext() {
    const Credential& credential = GetTestCredentials().cloudServer;
    const TemporaryFolder folder;
    folder.Write("both.pem", credential.certificate + credential.key);
    const std::string path = folder.Path() + "/both.pem";
    std::shared_ptr<SSL_CTX> context(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
    EXPECT_EQ(SSL_CTX_use_certificate_file(context.get(), path.c_str(), SSL_FILETYPE_PEM), 1);
    EXPECT_EQ(SSL_CTX_use_PrivateKey_file(context.get(), path.c_str(), SSL_FILETYPE_PEM), 1);
    return context;
}

bool IsWhole(const std::string& request) {
    const std::string name = "Content-Length: ";
    const size_t headEnd = request.find("\r\n\r\n");
    return headEnd != std::string::npos &&
           request.size() - headEnd - 4 == std::stoul(request.substr(request.find(name) + name.size()));
}

}  // namespace

struct WebServer::Connection {
    platform::Socket socket;
    std::shared_ptr<BIO> stream;  // under TLS or not
    std::string received{};
};

WebServer::WebServer(const platform::Endpoint& local, Security security, Script script)
    : script_(std::move(script)),
      tls_(security == Security::kTls ? MakeCloudContext() : nullptr),
      listener_(platform::Socket::Open(local.family, platform::SocketKind::kStream)) {
    std::signal(SIGPIPE, SIG_IGN);
    EXPECT_TRUE(listener_.SetReuseAddress() && listener_.Bind(local) && listener_.Listen(128));
    thread_ = std::thread(&WebServer::Run, this);
}

WebServer::~WebServer() {
    stopping_ = true;
    thread_.join();
}

std::vector<std::string> WebServer::Requests(const std::string& part) const {
    const std::lock_guard guard(mutex_);
    std::vector<std::string> found;
    for (const std::string& request : requests_) {
        if (request.find(part) != std::string::npos) found.push_back(request);
    }
    return found;
}

void WebServer::Run() {
    std::list<Connection> connections;
    while (!stopping_) {
        std::vector<pollfd> watched{{Descriptor(listener_), POLLIN}};
        for (const Connection& connection : connections) watched.push_back({Descriptor(connection.socket), POLLIN});
        poll(watched.data(), watched.size(), 20);

        if (const int accepted = accept4(Descriptor(listener_), nullptr, nullptr, SOCK_NONBLOCK); accepted >= 0) {
            BIO* stream = BIO_new_socket(accepted, BIO_NOCLOSE);
            if (tls_) stream = BIO_push(BIO_new_ssl(tls_.get(), 0), stream);
            connections.push_back({platform::Socket(accepted), {stream, BIO_free_all}});
            ++open_;
        }
        open_ -= connections.remove_if([this](Connection& connection) { return !Serve(connection); });
    }
}

bool WebServer::Serve(Connection& connection) {
    // What another connection left in this thread's error queue would turn "try again" into a failure.
    ERR_clear_error();
    BIO* stream = connection.stream.get();
    std::array<char, 4096> buffer{};
    for (int count = 0; (count = BIO_read(stream, buffer.data(), buffer.size())) > 0;) {
        connection.received.append(buffer.data(), count);
    }
    if (!IsWhole(connection.received)) return BIO_should_retry(stream);

    const Reply reply = script_(connection.received);
    {
        const std::lock_guard guard(mutex_);
        requests_.push_back(std::exchange(connection.received, {}));
    }
    for (std::string_view rest = reply.bytes; !rest.empty() && !stopping_;) {
        const int count = BIO_write(stream, rest.data(), static_cast<int>(rest.size()));
        if (count <= 0 && !BIO_should_retry(stream)) return false;
        rest.remove_prefix(std::max(count, 0));
    }
    return !reply.close;
}

FullServer::FullServer(const platform::Endpoint& local)
    : listener_(platform::Socket::Open(local.family, platform::SocketKind::kStream)),
      queued_(platform::Socket::Open(local.family, platform::SocketKind::kStream)) {
    // A queue of none has room for one.
    EXPECT_TRUE(listener_.Bind(local) && listener_.Listen(0));
    sockaddr_in address{.sin_family = AF_INET, .sin_port = htons(local.port), .sin_addr = {htonl(local.ipv4)}};
    const int connected = connect(Descriptor(queued_), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    EXPECT_TRUE((connected == 0 || errno == EINPROGRESS) && queued_.WaitWritable(std::chrono::seconds(5)));
}

}  // namespace orx::test
