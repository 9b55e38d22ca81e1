#include "credentials.h"

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <stdexcept>

#include "transport/tls.h"

namespace orx::test {
namespace {

constexpr long kDaySeconds = 24L * 60 * 60;

OpenSslPtr<BIO> Reader(const std::string& text) { return OpenSslPtr<BIO>(BIO_new_mem_buf(text.c_str(), -1)); }

template <class Write>
std::string ToPem(Write&& write) {
    const OpenSslPtr<BIO> memory(BIO_new(BIO_s_mem()));
    if (write(memory.get()) != 1) throw std::runtime_error("cannot write PEM");
    char* text = nullptr;
    const long length = BIO_get_mem_data(memory.get(), &text);
    return {text, static_cast<size_t>(length)};
}

void Describe(X509* certificate, const CredentialRequest& request) {
    static std::atomic<long> lastSerial = 0;
    X509_set_version(certificate, X509_VERSION_3);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), ++lastSerial);
    X509_gmtime_adj(X509_getm_notBefore(certificate), -2 * kDaySeconds);
    X509_gmtime_adj(X509_getm_notAfter(certificate), request.expired ? -kDaySeconds : kDaySeconds);
    const ByteView name = AsBytes(request.commonName);
    X509_NAME_add_entry_by_NID(X509_get_subject_name(certificate), NID_commonName, MBSTRING_UTF8, name.data(),
                               static_cast<int>(name.size()), -1, 0);
    if (!request.isAuthority) return;
    X509_EXTENSION* constraints = X509V3_EXT_conf_nid(nullptr, nullptr, NID_basic_constraints, "critical,CA:TRUE");
    X509_add_ext(certificate, constraints, -1);
    X509_EXTENSION_free(constraints);
}

void SignAs(const Credential& issuer, X509* certificate) {
    const OpenSslPtr<X509> own(PEM_read_bio_X509(Reader(issuer.certificate).get(), nullptr, nullptr, nullptr));
    const OpenSslPtr<EVP_PKEY> key(PEM_read_bio_PrivateKey(Reader(issuer.key).get(), nullptr, nullptr, nullptr));
    X509_set_issuer_name(certificate, X509_get_subject_name(own.get()));
    X509_sign(certificate, key.get(), EVP_sha256());
}

}  // namespace

Credential MakeCredential(const CredentialRequest& request) {
    const OpenSslPtr<EVP_PKEY> key(EVP_EC_gen("P-256"));
    const OpenSslPtr<X509> certificate(X509_new());
    Describe(certificate.get(), request);
    X509_set_pubkey(certificate.get(), key.get());
    if (request.issuer != nullptr) {
        SignAs(*request.issuer, certificate.get());
    } else {
        X509_set_issuer_name(certificate.get(), X509_get_subject_name(certificate.get()));
        X509_sign(certificate.get(), key.get(), EVP_sha256());
    }
    return {ToPem([&](BIO* out) { return PEM_write_bio_X509(out, certificate.get()); }), ToPem([&](BIO* out) {
                return PEM_write_bio_PrivateKey(out, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
            })};
}

const TestCredentials& GetTestCredentials() {
    static const TestCredentials credentials = [] {
        const Credential authority = MakeCredential({.commonName = "Test authority", .isAuthority = true});
        return TestCredentials{
            .node = MakeCredential({.commonName = "node"}),
            .authority = authority,
            .cloudServer = MakeCredential({.commonName = std::string("api.") + kTestCloudDomain, .issuer = &authority}),
            .pinnedServer = MakeCredential({.commonName = "pinned"})};
    }();
    return credentials;
}

Installation MakeTestInstallation() {
    const TestCredentials& credentials = GetTestCredentials();
    return {.serverCertificate = credentials.node.certificate,
            .serverKey = credentials.node.key,
            .nodeCertificate = credentials.node.certificate,
            .authorities = credentials.authority.certificate,
            .pinnedCertificate = credentials.pinnedServer.certificate,
            .cloudDomainSuffix = kTestCloudDomain,
            .permissionUrl = "https://127.0.0.1/device_permission/",
            .fallbackDnsV4 = "127.0.0.1",
            .fallbackDnsV6 = "::1"};
}

}  // namespace orx::test
