// The installation's credentials and outside addresses, from its settings folder.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace orx {

struct Installation {
    // PEM texts.
    std::string serverCertificate;  // presented by this node as a TLS server
    std::string serverKey;          // never logged
    std::string nodeCertificate;    // required of the nodes it connects to
    std::string authorities;        // for cloud servers; this or the next may be empty
    std::string pinnedCertificate;

    std::string cloudDomainSuffix;
    std::string permissionUrl;
    std::string fallbackDnsV4;
    std::string fallbackDnsV6;
    std::vector<std::pair<std::string, std::string>> ipv6Servers;  // IPv4 text, IPv6 text
};

// Reads the settings folder and makes it the current installation. False after one log line that names the missing
// or malformed file or key. Before start-up.
bool INSTALLATION_Load();

// Makes `installation` the current one. Before start-up.
void INSTALLATION_Set(Installation installation);

// Any thread; unchanged during a run.
const Installation& INSTALLATION_Get();

}  // namespace orx
