#include "common/installation.h"

#include <cJSON.h>
#include <openssl/err.h>
#include <openssl/x509.h>

#include <algorithm>
#include <memory>
#include <string_view>

#include "common/pem.h"
#include "common/public.h"
#include "platform/address.h"
#include "platform/process.h"
#include "vos/os_print.h"

namespace orx {
namespace {

constexpr const char* kServerCertificateFile = "server-cert.pem";
constexpr const char* kServerKeyFile = "server-key.pem";
constexpr const char* kNodeCertificateFile = "node-cert.pem";
constexpr const char* kAuthoritiesFile = "ca.pem";
constexpr const char* kPinnedCertificateFile = "pinned-cert.pem";
constexpr const char* kSettingsFile = "settings.json";

Installation current;

bool IsKeyOf(const std::string& keyPem, const std::string& certificatePem) {
    const OpenSslPtr<EVP_PKEY> key = ParsePemKey(keyPem);
    const OpenSslPtr<X509> certificate = ParsePemCertificate(certificatePem);
    const bool matches = key && certificate && X509_check_private_key(certificate.get(), key.get()) == 1;
    ERR_clear_error();
    return matches;
}

bool IsOneWord(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) { return c > ' ' && c <= '~'; });
}

bool IsHttpsUrl(std::string_view text) {
    constexpr std::string_view kScheme = "https://";
    return IsOneWord(text) && text.size() > kScheme.size() && StartsWithIgnoringCase(text, kScheme);
}

bool IsIpv4(std::string_view text) { return platform::ParseIpv4(text).has_value(); }
bool IsIpv6(std::string_view text) { return platform::ParseIpv6(text).has_value(); }

// Each step returns false after the one line that says what is wrong.
class FolderReader {
public:
    explicit FolderReader(std::string folder) : folder_(std::move(folder)) {}

    bool ReadInto(Installation& installation) const {
        return ReadServerCredentials(installation) &&
               ReadCertificates(kNodeCertificateFile, installation.nodeCertificate) && ReadCloudTrust(installation) &&
               ReadSettings(installation);
    }

private:
    std::string PathOf(const char* file) const { return folder_ + "/" + file; }

    bool Refuse(const char* file, const std::string& reason) const {
        VOS_Print("Settings error: %s: %s\n", PathOf(file).c_str(), reason.c_str());
        return false;
    }

    bool ReadFile(const char* file, std::string& content) const {
        auto read = platform::ReadWholeFile(PathOf(file));
        if (!read) return Refuse(file, "missing or unreadable");
        content = std::move(*read);
        return true;
    }

    bool CheckCertificates(const char* file, const std::string& pem) const {
        return ParsePemCertificate(pem) || Refuse(file, "not a PEM certificate");
    }

    bool ReadCertificates(const char* file, std::string& pem) const {
        return ReadFile(file, pem) && CheckCertificates(file, pem);
    }

    bool ReadServerCredentials(Installation& installation) const {
        return ReadCertificates(kServerCertificateFile, installation.serverCertificate) &&
               ReadFile(kServerKeyFile, installation.serverKey) &&
               (IsKeyOf(installation.serverKey, installation.serverCertificate) ||
                Refuse(kServerKeyFile, "not the unencrypted PEM key of the server certificate"));
    }

    bool ReadCloudTrust(Installation& installation) const {
        const auto authorities = platform::ReadWholeFile(PathOf(kAuthoritiesFile));
        const auto pinned = platform::ReadWholeFile(PathOf(kPinnedCertificateFile));
        if (!authorities && !pinned)
            return Refuse(kAuthoritiesFile, std::string("missing or unreadable, and so is ") + kPinnedCertificateFile);
        installation.authorities = authorities.value_or("");
        installation.pinnedCertificate = pinned.value_or("");
        return (!authorities || CheckCertificates(kAuthoritiesFile, *authorities)) &&
               (!pinned || CheckCertificates(kPinnedCertificateFile, *pinned));
    }

    bool ReadSettings(Installation& installation) const {
        std::string text;
        if (!ReadFile(kSettingsFile, text)) return false;
        const std::unique_ptr<cJSON, decltype(&cJSON_Delete)> settings(
            cJSON_ParseWithOpts(text.c_str(), nullptr, /*require_null_terminated=*/1), cJSON_Delete);
        if (!cJSON_IsObject(settings.get())) return Refuse(kSettingsFile, "not a JSON object");

        const struct {
            const char* key;
            bool (*isValid)(std::string_view);
            const char* expected;
            std::string& value;
        } texts[] = {
            {"cloud_domain_suffix", IsOneWord, "a domain name", installation.cloudDomainSuffix},
            {"permission_url", IsHttpsUrl, "an https URL", installation.permissionUrl},
            {"fallback_dns_v4", IsIpv4, "an IPv4 address", installation.fallbackDnsV4},
            {"fallback_dns_v6", IsIpv6, "an IPv6 address", installation.fallbackDnsV6},
        };
        for (const auto& [key, isValid, expected, value] : texts) {
            const char* given = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(settings.get(), key));
            if (given == nullptr || !isValid(given))
                return Refuse(kSettingsFile, std::string(key) + " must be " + expected);
            value = given;
        }
        return ReadIpv6Servers(cJSON_GetObjectItemCaseSensitive(settings.get(), "ipv6_servers"), installation) ||
               Refuse(kSettingsFile, "ipv6_servers must be an object from IPv4 address to IPv6 address");
    }

    static bool ReadIpv6Servers(const cJSON* servers, Installation& installation) {
        if (servers == nullptr) return true;
        if (!cJSON_IsObject(servers)) return false;
        for (const cJSON* server = servers->child; server != nullptr; server = server->next) {
            if (!IsIpv4(server->string) || !cJSON_IsString(server) || !IsIpv6(server->valuestring)) return false;
            installation.ipv6Servers.emplace_back(server->string, server->valuestring);
        }
        return true;
    }

    const std::string folder_;
};

std::string SettingsFolder() {
    return platform::ReadEnvironment("ORX_SETTINGS_DIR").value_or(platform::LibraryFolder() + "/orx-settings");
}

}  // namespace

bool INSTALLATION_Load() {
    Installation installation;
    if (!FolderReader(SettingsFolder()).ReadInto(installation)) return false;
    INSTALLATION_Set(std::move(installation));
    return true;
}

void INSTALLATION_Set(Installation installation) { current = std::move(installation); }

const Installation& INSTALLATION_Get() { return current; }

}  // namespace orx
