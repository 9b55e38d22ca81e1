#include <openssl/err.h>
#include <openssl/ssl.h>

#include <array>

#include "transport/tls.h"

namespace orx {

using Outcome = TlsRead::Outcome;

std::unique_ptr<TlsSession> TlsSession::Start(const TlsContext& context) {
    std::unique_ptr<TlsSession> tls(new TlsSession(context));
    tls->session_.reset(SSL_new(context.context_.get()));
    OpenSslPtr<BIO> input(BIO_new(BIO_s_mem()));
    OpenSslPtr<BIO> output(BIO_new(BIO_s_mem()));
    ERR_clear_error();
    if (!tls->session_ || !input || !output) return nullptr;

    SSL_set_bio(tls->session_.get(), input.release(), output.release());
    if (context.isServer_) {
        SSL_set_accept_state(tls->session_.get());
    } else {
        SSL_set_connect_state(tls->session_.get());
    }
    return tls->Handshake().outcome == Outcome::kNeedsInput ? std::move(tls) : nullptr;
}

bool TlsSession::Feed(ByteView ciphertext) {
    // The thread may be the host's, whose leftovers in the error queue would make the next read look like a failure.
    ERR_clear_error();
    const int length = static_cast<int>(ciphertext.size());
    if (BIO_write(SSL_get_rbio(session_.get()), ciphertext.data(), length) == length) return true;
    ERR_clear_error();
    return false;
}

TlsRead TlsSession::Read(MutableBytes buffer) {
    if (!up_) return Handshake();
    const int result = SSL_read(session_.get(), buffer.data(), static_cast<int>(buffer.size()));
    if (result <= 0) return Explain(result);
    return {.outcome = Outcome::kData, .data = buffer.first(static_cast<size_t>(result))};
}

TlsRead TlsSession::Handshake() {
    const int result = SSL_do_handshake(session_.get());
    if (result != 1) return Explain(result);
    up_ = context_.isServer_ || context_.AcceptsServer(*session_);
    ERR_clear_error();
    return {.outcome = up_ ? Outcome::kUp : Outcome::kRejected};
}

TlsRead TlsSession::Explain(int result) const {
    const int error = SSL_get_error(session_.get(), result);
    const unsigned long reason = ERR_peek_last_error();
    ERR_clear_error();
    switch (error) {
        case SSL_ERROR_WANT_READ: return {.outcome = Outcome::kNeedsInput};
        case SSL_ERROR_ZERO_RETURN: return {.outcome = Outcome::kClosed};
        case SSL_ERROR_SSL: return {.outcome = Outcome::kProtocolError, .error = error, .reason = reason};
        default: return {.outcome = Outcome::kFailed, .error = error, .reason = reason};
    }
}

bool TlsSession::Write(ByteView plaintext) {
    size_t written = 0;
    if (SSL_write_ex(session_.get(), plaintext.data(), plaintext.size(), &written) == 1) return true;
    ERR_clear_error();
    return false;
}

void TlsSession::Shutdown() {
    if (up_) SSL_shutdown(session_.get());
    ERR_clear_error();
}

bool TlsSession::HasOutput() const { return BIO_ctrl_pending(SSL_get_wbio(session_.get())) > 0; }

size_t TlsSession::TakeOutput(MutableBytes buffer) {
    size_t taken = 0;
    BIO_read_ex(SSL_get_wbio(session_.get()), buffer.data(), buffer.size(), &taken);
    return taken;
}

std::string TLS_ReasonText(unsigned long reason) {
    std::array<char, 256> text{};
    ERR_error_string_n(reason, text.data(), text.size());
    return text.data();
}

void TLS_LeaveThread() { OPENSSL_thread_stop(); }

}  // namespace orx
