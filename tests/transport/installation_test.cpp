// The settings folder. It is tested with the transports because their helpers make the credentials.
#include "common/installation.h"

#include <gtest/gtest.h>
#include <openssl/err.h>

#include "support/environment.h"
#include "support/transport/credentials.h"
#include "support/vos/test_runtime.h"

namespace orx {
namespace {

const std::string kSettings = R"({
    "cloud_domain_suffix": "cloud.test",
    "permission_url": "https://api.cloud.test/device_permission/",
    "fallback_dns_v4": "192.0.2.53",
    "fallback_dns_v6": "2001:db8::53",
    "ipv6_servers": {"192.0.2.1": "2001:db8::1"}
})";

std::string SettingsWith(const std::string& part, const std::string& replacement) {
    return std::string(kSettings).replace(kSettings.find(part), part.size(), replacement);
}

struct SettingsFolder : test::TemporaryFolder {
    SettingsFolder() {
        Write("server-cert.pem", credentials.node.certificate);
        Write("server-key.pem", credentials.node.key);
        Write("node-cert.pem", credentials.cloudServer.certificate);
        Write("ca.pem", credentials.authority.certificate);
        Write("settings.json", kSettings);
    }
    ~SettingsFolder() { INSTALLATION_Set({}); }

    const test::TestCredentials& credentials = test::GetTestCredentials();
    test::ScopedVariable variable{"ORX_SETTINGS_DIR", Path()};
    test::CapturedLog log;
};

TEST(Installation, ACompleteFolderLoadsSilentlyWithEitherKindOfTrust) {
    const SettingsFolder folder;
    ASSERT_TRUE(INSTALLATION_Load());
    const Installation& loaded = INSTALLATION_Get();
    EXPECT_EQ(loaded.serverCertificate, folder.credentials.node.certificate);
    EXPECT_EQ(loaded.nodeCertificate, folder.credentials.cloudServer.certificate);
    EXPECT_EQ(loaded.authorities, folder.credentials.authority.certificate);
    EXPECT_EQ(loaded.permissionUrl, "https://api.cloud.test/device_permission/");
    EXPECT_EQ(loaded.ipv6Servers, (decltype(loaded.ipv6Servers){{"192.0.2.1", "2001:db8::1"}}));

    folder.Remove("ca.pem");
    folder.Write("pinned-cert.pem", folder.credentials.pinnedServer.certificate);
    folder.Write("settings.json", "\xEF\xBB\xBF" + SettingsWith("ipv6_servers", "unknown_key"));
    ASSERT_TRUE(INSTALLATION_Load());
    EXPECT_EQ(loaded.pinnedCertificate, folder.credentials.pinnedServer.certificate);
    EXPECT_TRUE(loaded.authorities.empty() && loaded.ipv6Servers.empty());
    EXPECT_EQ(folder.log.Text(), "");
    EXPECT_EQ(ERR_peek_error(), 0UL);
}

TEST(Installation, AFaultGivesOneLineThatNamesItsFileOrKey) {
    const test::Credential& other = test::GetTestCredentials().pinnedServer;
    const struct {
        std::string file;
        std::optional<std::string> content;
        const char* key = "";
    } cases[] = {
        {"server-cert.pem", std::nullopt},
        {"server-key.pem", std::nullopt},
        {"server-key.pem", other.key},
        {"node-cert.pem", other.key},
        {"ca.pem", std::nullopt},
        {"ca.pem", other.certificate + other.certificate.substr(0, 200)},
        {"pinned-cert.pem", ""},
        {"settings.json", std::nullopt},
        {"settings.json", "[]"},
        {"settings.json", kSettings + "}"},
        {"settings.json", SettingsWith("\"cloud.test\"", "\"\""), "cloud_domain_suffix"},
        {"settings.json", SettingsWith("https:", "http:"), "permission_url"},
        {"settings.json", SettingsWith("\"192.0.2.53\"", "53"), "fallback_dns_v4"},
        {"settings.json", SettingsWith("fallback_dns_v6", "fallback"), "fallback_dns_v6"},
        {"settings.json", SettingsWith("\"2001:db8::1\"", "null"), "ipv6_servers"},
    };
    for (const auto& [file, content, key] : cases) {
        const SettingsFolder folder;
        content ? folder.Write(file, *content) : folder.Remove(file);
        EXPECT_FALSE(INSTALLATION_Load()) << file << " " << key;
        EXPECT_EQ(folder.log.Count("\n"), 1U);
        EXPECT_TRUE(folder.log.Has(file + ": " + key)) << folder.log.Text();
        EXPECT_FALSE(folder.log.Has("PRIVATE KEY"));
    }
}

}  // namespace
}  // namespace orx
