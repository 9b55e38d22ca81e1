// Keys and certificates made on the spot.
#pragma once

#include <string>

#include "common/installation.h"

namespace orx::test {

// PEM texts.
struct Credential {
    std::string certificate;
    std::string key;
};

struct CredentialRequest {
    std::string commonName;              // taken at its full length
    const Credential* issuer = nullptr;  // self-signed without one
    bool isAuthority = false;
    bool expired = false;
};

Credential MakeCredential(const CredentialRequest& request);

inline constexpr char kTestCloudDomain[] = "cloud.test";

// One set for the whole process.
struct TestCredentials {
    Credential node;
    Credential authority;
    Credential cloudServer;   // issued by the authority, under kTestCloudDomain
    Credential pinnedServer;  // self-signed, under another name
};
const TestCredentials& GetTestCredentials();

// An installation that presents and requires `node`, trusts `authority` and pins `pinnedServer`.
Installation MakeTestInstallation();

}  // namespace orx::test
