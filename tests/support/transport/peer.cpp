#include "support/transport/peer.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <stdexcept>

namespace orx::test {
namespace {

using namespace platform;

void Require(bool condition, const char* what) {
    if (!condition) throw std::runtime_error(what);
}

Socket ListeningSocket(Endpoint local) {
    Socket socket = BoundSocket(SocketKind::kStream, local);
    Require(socket.Listen(16), "cannot listen");
    return socket;
}

}  // namespace

void StartNetworkingOnce() {
    static const bool started = StartNetworking();
    Require(started, "no networking");
}

Socket BoundSocket(SocketKind kind, Endpoint local) {
    Socket socket = Socket::Open(local.family, kind);
    Require(socket.Bind(local), "cannot bind");
    return socket;
}

uint16_t PortOf(const Socket& socket) { return socket.LocalEndpoint().value().port; }

Peer Peer::ConnectTo(uint16_t port) {
    const auto completions = CompletionPort::Create();
    const auto socket = completions->Attach(BoundSocket(SocketKind::kStream), 0);
    Operation operation;
    socket->Connect(operation, Endpoint::Ipv4(kIpv4Loopback, port));
    Completion completion;
    completions->Wait({&completion, 1}, CompletionPort::kForever);
    Require(completion.result.Ok(), "cannot connect");
    return Peer(socket->Detach());
}

void Peer::ServeTls(const Credential& credential) {
    const OpenSslPtr<BIO> text(BIO_new(BIO_s_mem()));
    BIO_puts(text.get(), (credential.certificate + credential.key).c_str());
    const OpenSslPtr<X509> certificate(PEM_read_bio_X509(text.get(), nullptr, nullptr, nullptr));
    const OpenSslPtr<EVP_PKEY> key(PEM_read_bio_PrivateKey(text.get(), nullptr, nullptr, nullptr));
    const OpenSslPtr<SSL_CTX> context(SSL_CTX_new(TLS_server_method()));
    tls_.reset(SSL_new(context.get()));
    Require(SSL_use_cert_and_key(tls_.get(), certificate.get(), key.get(), nullptr, 1) == 1, "bad credential");
    SSL_set_bio(tls_.get(), BIO_new(BIO_s_mem()), BIO_new(BIO_s_mem()));
    SSL_set_accept_state(tls_.get());
}

void Peer::CloseTls() {
    Encrypt();
    SSL_shutdown(tls_.get());
    Write();
}

void Peer::Encrypt() {
    if (SSL_is_init_finished(tls_.get()) && !unsent.empty()) {
        SSL_write(tls_.get(), unsent.data(), static_cast<int>(unsent.size()));
        unsent.clear();
    }
    char piece[16384];
    for (int count; (count = BIO_read(SSL_get_wbio(tls_.get()), piece, sizeof piece)) > 0;) wire_.append(piece, count);
}

void Peer::Decrypt(ByteView ciphertext) {
    BIO_write(SSL_get_rbio(tls_.get()), ciphertext.data(), static_cast<int>(ciphertext.size()));
    char piece[16384];
    for (int count; (count = SSL_read(tls_.get(), piece, sizeof piece)) > 0;) received.append(piece, count);
    ERR_clear_error();
}

bool Peer::Write() {
    if (tls_) {
        Encrypt();
    } else {
        wire_ += std::exchange(unsent, {});
    }
    const ByteView rest = AsBytes(wire_).subspan(wireSent_);
    if (!rest.empty()) wireSent_ += socket.Send(rest.first(std::min<size_t>(rest.size(), 65536))).bytes;
    return unsent.empty() && wireSent_ == wire_.size();
}

void Peer::Read(size_t limit) {
    if (input != Input::kOpen) return;
    std::string buffer(limit, '\0');
    const IoResult result = socket.Receive({reinterpret_cast<uint8_t*>(buffer.data()), limit});
    if (result.status == IoStatus::kWouldBlock) return;
    buffer.resize(result.bytes);
    if (buffer.empty()) {
        // Wine shows a reset only to a receive that was waiting for it, but a send still tells.
        input = result.Ok() && socket.Send(AsBytes("")).Ok() ? Input::kClosed : Input::kReset;
    } else if (tls_) {
        Decrypt(AsBytes(buffer));
    } else {
        received += buffer;
    }
}

void Peer::Reset() {
    socket.SetResetOnClose();
    socket.Close();
}

PeerServer::PeerServer(Endpoint local) : listener_(completions_->Attach(ListeningSocket(local), 0)) {}

Peer PeerServer::Accept(TestRuntime& runtime) {
    Operation operation;
    listener_->Accept(operation);
    Completion completion;
    if (!runtime.RunUntil([&] { return completions_->Wait({&completion, 1}, std::chrono::milliseconds(0)) == 1; })) {
        listener_->Close();
        completions_->Wait({&completion, 1}, CompletionPort::kForever);
    }
    Require(completion.result.Ok(), "no client came");
    return Peer(std::move(operation.accepted));
}

}  // namespace orx::test
