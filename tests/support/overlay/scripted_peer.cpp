#include "support/overlay/scripted_peer.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include "common/node.h"
#include "support/transport/credentials.h"

namespace orx::test {
namespace {

using platform::Endpoint;
using platform::Socket;

constexpr uint8_t kAnnouncementClass = 10;
constexpr uint8_t kKeepaliveClass = 11;
constexpr size_t kHeaderBytes = 16;
constexpr std::chrono::seconds kPatience{60};

Socket BoundToLoopback() {
    Socket socket = Socket::Open(platform::Family::kIpv4, platform::SocketKind::kStream);
    EXPECT_TRUE(socket.Bind(Endpoint::Ipv4(platform::kIpv4Loopback, 0)));
    return socket;
}

SSL* NewTlsSession(bool asClient) {
    SSL_CTX* context = SSL_CTX_new(TLS_method());
    SSL* session = SSL_new(context);
    SSL_CTX_free(context);
    SSL_set_bio(session, BIO_new(BIO_s_mem()), BIO_new(BIO_s_mem()));
    if (asClient) {
        SSL_set_connect_state(session);
        return session;
    }
    const std::string pem = GetTestCredentials().node.certificate + GetTestCredentials().node.key;
    BIO* source = BIO_new_mem_buf(pem.c_str(), -1);
    X509* certificate = PEM_read_bio_X509(source, nullptr, nullptr, nullptr);
    EVP_PKEY* key = PEM_read_bio_PrivateKey(source, nullptr, nullptr, nullptr);
    EXPECT_EQ(SSL_use_cert_and_key(session, certificate, key, nullptr, 1), 1);
    EVP_PKEY_free(key);
    X509_free(certificate);
    BIO_free(source);
    SSL_set_accept_state(session);
    return session;
}

}  // namespace

Bytes WireFrame::Encode() const {
    const size_t padded = (payload.size() + 3) / 4 * 4;
    Bytes bytes(kHeaderBytes + padded + 4);
    ByteWriter out(bytes);
    out.U32(0x9A6578FB).U8(flags).U8(frameClass * 8 + subType).U16(padded + 4).U32(source).U32(destination);
    out.Bytes(payload).Zeros(padded - payload.size()).U32(0x3721ABEC);
    return bytes;
}

ScriptedPeer::ScriptedPeer(TestRuntime& runtime, QvrpAddr ownAddress, Security security)
    : address(ownAddress),
      runtime_(runtime),
      security_(security),
      port_(platform::CompletionPort::Create()),
      tls_(nullptr, SSL_free) {}

ScriptedPeer::~ScriptedPeer() = default;

void ScriptedPeer::Connect(uint16_t port) {
    const auto connecting = port_->Attach(BoundToLoopback(), 0);
    platform::Operation operation;
    connecting->Connect(operation, Endpoint::Ipv4(platform::kIpv4Loopback, port));
    platform::Completion done;
    ASSERT_EQ(port_->Wait({&done, 1}, kPatience), 1U);
    ASSERT_TRUE(done.result.Ok());
    Begin(connecting->Detach(), true);
}

void ScriptedPeer::Announce() {
    Bytes payload(152);
    ByteWriter(payload).U32(address).U32(1000).U8(0x42).U8(0x35).U8(2);
    Send({kLearnFlags, kAnnouncementClass, address, NODE_OwnAddress(), payload});
}

void ScriptedPeer::Join(uint16_t port) {
    Connect(port);
    Announce();
    ASSERT_EQ(Next().frameClass, kAnnouncementClass);
    Sync();
}

uint16_t ScriptedPeer::Listen() {
    Socket socket = BoundToLoopback();
    EXPECT_TRUE(socket.Listen(8));
    const uint16_t port = socket.LocalEndpoint().value().port;
    listener_ = port_->Attach(std::move(socket), 0);
    return port;
}

void ScriptedPeer::Accept() {
    platform::Operation operation;
    listener_->Accept(operation);
    platform::Completion done;
    if (runtime_.RunUntil([&] { return port_->Wait({&done, 1}, {}) == 1; })) {
        return Begin(std::move(operation.accepted), false);
    }
    listener_->Close();
    port_->Wait({&done, 1}, kPatience);
    FAIL() << "the node did not connect";
}

void ScriptedPeer::Welcome(uint8_t ackFlags) {
    Accept();
    ASSERT_EQ(Next().frameClass, kAnnouncementClass);
    Send({ackFlags, kAnnouncementClass, address, NODE_OwnAddress()});
    Sync();
}

void ScriptedPeer::Begin(Socket socket, bool asClient) {
    socket_ = std::move(socket);
    socket_.SetNoDelay();
    closed_ = false;
    unparsed_.clear();
    frames.clear();
    if (security_ == Security::kPlain) return;
    tls_.reset(NewTlsSession(asClient));
    Decrypt({});
    EXPECT_TRUE(Await([&] { return SSL_is_init_finished(tls_.get()) != 0; }));
}

void ScriptedPeer::SendBytes(ByteView bytes) {
    if (!tls_) return SendRaw(bytes);
    SSL_write(tls_.get(), bytes.data(), static_cast<int>(bytes.size()));
    FlushTls();
}

void ScriptedPeer::SendRaw(ByteView bytes) {
    EXPECT_TRUE(runtime_.RunUntil([&] {
        const platform::IoResult result = socket_.Send(bytes);
        bytes = bytes.subspan(result.bytes);
        return bytes.empty() || result.status == platform::IoStatus::kFailed;
    }));
}

void ScriptedPeer::FlushTls() {
    std::array<uint8_t, 16384> buffer{};
    for (size_t size = 0; BIO_read_ex(SSL_get_wbio(tls_.get()), buffer.data(), buffer.size(), &size) == 1;) {
        SendRaw({buffer.data(), size});
    }
}

void ScriptedPeer::Decrypt(ByteView bytes) {
    BIO_write(SSL_get_rbio(tls_.get()), bytes.data(), static_cast<int>(bytes.size()));
    std::array<uint8_t, 16384> buffer{};
    for (size_t size = 0; SSL_read_ex(tls_.get(), buffer.data(), buffer.size(), &size) == 1;) {
        unparsed_.insert(unparsed_.end(), buffer.data(), buffer.data() + size);
    }
    FlushTls();
}

void ScriptedPeer::Poll() {
    // A node may send faster than a slow machine decrypts: a bounded number of reads lets the caller look at what came.
    constexpr int kMostReads = 16;
    std::array<uint8_t, 16384> buffer{};
    for (int reads = 0; reads < kMostReads && socket_.IsOpen() && !closed_; ++reads) {
        const platform::IoResult result = socket_.Receive(buffer);
        if (result.status == platform::IoStatus::kWouldBlock) break;
        closed_ = result.bytes == 0;
        if (tls_) {
            Decrypt({buffer.data(), result.bytes});
        } else {
            unparsed_.insert(unparsed_.end(), buffer.data(), buffer.data() + result.bytes);
        }
        CutFrames();
    }
}

void ScriptedPeer::CutFrames() {
    ByteView rest = unparsed_;
    for (;;) {
        ByteReader in(rest);
        const uint32_t sync = in.U32();
        const uint8_t flags = in.U8();
        const uint8_t type = in.U8();
        const uint16_t length = in.U16();
        WireFrame frame{flags, static_cast<uint8_t>(type / 8), in.U32(), in.U32(), {}, static_cast<uint8_t>(type % 8)};
        const ByteView payload = in.Take(length - 4);
        const uint32_t trailer = in.U32();
        if (!in.Ok()) break;
        EXPECT_TRUE(sync == 0x9A6578FB && trailer == 0x3721ABEC);
        frame.payload.assign(payload.begin(), payload.end());
        rest = in.Rest();
        Take(std::move(frame));
    }
    unparsed_ = Bytes(rest.begin(), rest.end());
}

void ScriptedPeer::Take(WireFrame frame) {
    if (frame.frameClass != kKeepaliveClass) return frames.push_back(std::move(frame));
    if (frame.flags == kReplyFlags) {
        echoed_ = ByteReader(frame.payload).U32();
    } else if (answersKeepalives) {
        Send({kReplyFlags, kKeepaliveClass, address, frame.source, frame.payload});
    }
    keepalives.push_back(std::move(frame));
}

bool ScriptedPeer::Await(const std::function<bool()>& done) {
    runtime_.RunUntil([&] {
        Poll();
        return closed_ || done();
    });
    return done();
}

WireFrame ScriptedPeer::Next() {
    if (!Await([&] { return !frames.empty(); })) {
        ADD_FAILURE() << "no frame came";
        return {};
    }
    WireFrame frame = std::move(frames.front());
    frames.pop_front();
    return frame;
}

// A keepalive reply overtakes queued frames, so it takes a round in which nothing else arrives.
void ScriptedPeer::Sync() {
    for (int quietRounds = 0; quietRounds < 2;) {
        const size_t before = frames.size() + keepalives.size();
        Bytes payload(12);
        ByteWriter(payload).U32(++requested_);
        Send({kLearnFlags, kKeepaliveClass, address, NODE_OwnAddress(), payload});
        ASSERT_TRUE(Await([&] { return echoed_ == requested_; })) << "no keepalive reply came";
        runtime_.Pump();
        quietRounds = frames.size() + keepalives.size() == before + 1 ? quietRounds + 1 : 0;
    }
}

std::vector<WireFrame> ScriptedPeer::Drain() {
    Sync();
    const std::deque<WireFrame> taken = std::exchange(frames, {});
    return {taken.begin(), taken.end()};
}

void ScriptedPeer::Close() { socket_.Close(); }

bool ScriptedPeer::AwaitClosed() {
    return Await([&] { return closed_; });
}

}  // namespace orx::test
