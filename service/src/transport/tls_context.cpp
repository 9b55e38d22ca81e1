// Credentials, and the rules by which a client accepts its server.
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "common/installation.h"
#include "common/public.h"
#include "transport/tls.h"

namespace orx {
namespace {

bool Trust(SSL_CTX& context, const std::string& authorities) {
    for (const OpenSslPtr<X509>& authority : ParsePemCertificates(authorities)) {
        if (X509_STORE_add_cert(SSL_CTX_get_cert_store(&context), authority.get()) != 1) return false;
    }
    return true;
}

std::string CommonName(const X509& certificate) {
    const X509_NAME* subject = X509_get_subject_name(&certificate);
    const int position = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    if (position < 0) return {};

    unsigned char* text = nullptr;
    const int length = ASN1_STRING_to_UTF8(&text, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, position)));
    if (length < 0) return {};
    std::string name(AsText({text, static_cast<size_t>(length)}));
    OPENSSL_free(text);
    return name;
}

// Names in the DNS are the same in any case of their letters.
bool IsNamedUnder(const std::string& name, const std::string& domainSuffix) {
    return name.find('\0') == std::string::npos && EndsWithIgnoringCase(name, "." + domainSuffix);
}

}  // namespace

OpenSslPtr<X509> QSOCK_LoadServerCertificate() { return ParsePemCertificate(INSTALLATION_Get().serverCertificate); }

OpenSslPtr<EVP_PKEY> QSOCK_LoadServerKey() { return ParsePemKey(INSTALLATION_Get().serverKey); }

std::optional<TlsContext> TlsContext::ForNodeServer() {
    TlsContext server;
    server.isServer_ = true;
    server.context_.reset(SSL_CTX_new(TLS_server_method()));
    const OpenSslPtr<X509> certificate = QSOCK_LoadServerCertificate();
    const OpenSslPtr<EVP_PKEY> key = QSOCK_LoadServerKey();
    const bool ready = server.context_ && certificate && key &&
                       SSL_CTX_use_certificate(server.context_.get(), certificate.get()) == 1 &&
                       SSL_CTX_use_PrivateKey(server.context_.get(), key.get()) == 1;
    ERR_clear_error();
    if (!ready) return std::nullopt;
    return server;
}

std::optional<TlsContext> TlsContext::ForNodeClient() {
    TlsContext client;
    client.context_.reset(SSL_CTX_new(TLS_client_method()));
    client.pinned_ = ParsePemCertificate(INSTALLATION_Get().nodeCertificate);
    if (!client.context_ || !client.pinned_) return std::nullopt;
    return client;
}

std::optional<TlsContext> TlsContext::ForCloudClient() {
    const Installation& installation = INSTALLATION_Get();
    TlsContext client;
    client.context_.reset(SSL_CTX_new(TLS_client_method()));
    client.pinned_ = ParsePemCertificate(installation.pinnedCertificate);
    client.domainSuffix_ = installation.cloudDomainSuffix;
    if (!client.context_ || !Trust(*client.context_, installation.authorities)) return std::nullopt;
    return client;
}

bool TlsContext::AcceptsServer(const SSL& session) const {
    const X509* presented = SSL_get0_peer_certificate(&session);
    if (presented == nullptr) return false;
    if (pinned_ && X509_cmp(presented, pinned_.get()) == 0) return true;
    return !domainSuffix_.empty() && SSL_get_verify_result(&session) == X509_V_OK &&
           IsNamedUnder(CommonName(*presented), domainSuffix_);
}

}  // namespace orx
