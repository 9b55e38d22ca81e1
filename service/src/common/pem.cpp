#include "common/pem.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

namespace orx {
namespace {

OpenSslPtr<BIO> OpenText(const std::string& text) {
    return OpenSslPtr<BIO>(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

// Without this, an encrypted text would make OpenSSL ask at the host's terminal.
int NoPassPhrase(char* /*buffer*/, int /*size*/, int /*writing*/, void* /*context*/) { return -1; }

OpenSslPtr<X509> ReadCertificate(BIO* text) {
    return OpenSslPtr<X509>(text != nullptr ? PEM_read_bio_X509(text, nullptr, NoPassPhrase, nullptr) : nullptr);
}

}  // namespace

void OpenSslDeleter::operator()(BIO* bio) const { BIO_free(bio); }
void OpenSslDeleter::operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
void OpenSslDeleter::operator()(SSL* session) const { SSL_free(session); }
void OpenSslDeleter::operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
void OpenSslDeleter::operator()(X509* certificate) const { X509_free(certificate); }

std::vector<OpenSslPtr<X509>> ParsePemCertificates(const std::string& pem) {
    const OpenSslPtr<BIO> text = OpenText(pem);
    std::vector<OpenSslPtr<X509>> certificates;
    while (OpenSslPtr<X509> certificate = ReadCertificate(text.get())) certificates.push_back(std::move(certificate));
    const bool reachedEnd = ERR_GET_REASON(ERR_peek_last_error()) == PEM_R_NO_START_LINE;
    ERR_clear_error();
    if (!reachedEnd) certificates.clear();
    return certificates;
}

OpenSslPtr<X509> ParsePemCertificate(const std::string& pem) {
    std::vector<OpenSslPtr<X509>> certificates = ParsePemCertificates(pem);
    return certificates.empty() ? nullptr : std::move(certificates.front());
}

OpenSslPtr<EVP_PKEY> ParsePemKey(const std::string& pem) {
    const OpenSslPtr<BIO> text = OpenText(pem);
    OpenSslPtr<EVP_PKEY> key(text ? PEM_read_bio_PrivateKey(text.get(), nullptr, NoPassPhrase, nullptr) : nullptr);
    ERR_clear_error();
    return key;
}

}  // namespace orx
