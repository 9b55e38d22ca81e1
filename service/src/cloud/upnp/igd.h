// The texts that pass between this node and an Internet Gateway Device: SSDP, the description and SOAP.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/httpc.h"
#include "platform/address.h"

namespace orx {

inline constexpr platform::Endpoint kSsdpGroup = platform::Endpoint::Ipv4(platform::MakeIpv4(239, 255, 255, 250), 1900);
inline constexpr std::string_view kSsdpSearch =
    "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\n"
    "ST: urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\nMAN: \"ssdp:discover\"\r\nMX: 3\r\n\r\n";

// The URL of the description in an answer to the search; nothing after a log line.
std::optional<std::string> CS_ParseSsdpLocation(std::string_view datagram);

// A URL without its path.
std::string CS_GetBaseUrl(std::string_view url);

// The text of the first element of that name, bare or else with the prefix "p:", as a view into `xml`. It must be
// shorter than `size`.
std::optional<std::string_view> CS_XmlGetElement(std::string_view xml, std::string_view name, size_t size);

// The service that manages the router's port mappings.
struct WanService {
    std::string type;
    std::string controlUrl;
};

// Takes into `service` whatever the description says of it. False while a part of it is still unknown.
bool CS_ReadDescription(std::string_view description, const std::string& baseUrl, WanService& service);

// Whether peers on the internet can reach the router at this address; logs why not.
bool CS_IsUsableExternalAddress(const std::string& text);

// What names a mapping to the router.
struct MappingKey {
    uint16_t externalPort = 0;
    const char* protocol = "";
};

// The requests, without their requester.
HttpRequest CS_DescriptionRequest(const std::string& location);
HttpRequest CS_ExternalAddressRequest(const WanService& service);
HttpRequest CS_MappingEntryRequest(const WanService& service, MappingKey key);
HttpRequest CS_AddMappingRequest(const WanService& service, MappingKey key, uint16_t internalPort,
                                 const std::string& internalClient, std::string_view description);
HttpRequest CS_DeleteMappingRequest(const WanService& service, MappingKey key);

}  // namespace orx
