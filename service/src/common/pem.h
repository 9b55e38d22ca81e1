// Certificates and keys out of PEM texts. Any thread; nothing is left in its OpenSSL error queue.
#pragma once

#include <openssl/types.h>

#include <memory>
#include <string>
#include <vector>

namespace orx {

struct OpenSslDeleter {
    void operator()(BIO* bio) const;
    void operator()(EVP_PKEY* key) const;
    void operator()(SSL* session) const;
    void operator()(SSL_CTX* context) const;
    void operator()(X509* certificate) const;
};
template <class T>
using OpenSslPtr = std::unique_ptr<T, OpenSslDeleter>;

// All that the text holds, in its order; none when one is damaged.
std::vector<OpenSslPtr<X509>> ParsePemCertificates(const std::string& pem);
// The first of those, or null.
OpenSslPtr<X509> ParsePemCertificate(const std::string& pem);
// Null for an encrypted key too.
OpenSslPtr<EVP_PKEY> ParsePemKey(const std::string& pem);

}  // namespace orx
