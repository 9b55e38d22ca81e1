#include "cloud/upnp/igd.h"

#include <algorithm>

#include "cloud/httpc/request.h"
#include "cloud/text.h"
#include "common/public.h"
#include "vos/os_print.h"

namespace orx {
namespace {

constexpr size_t kDatagramLimit = 1500;
constexpr size_t kMaxLocationLine = 1024;
constexpr size_t kMinLocation = 10;
constexpr size_t kElementLimit = 1024;
constexpr size_t kExtraHeadersLimit = 1024;

constexpr const char* kEnvelopeStart =
    "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\""
    " s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">";

// The type goes into a quoted header value and an XML attribute as it is, so it must be harmless in both.
bool IsWanServiceType(std::string_view type) {
    if (std::ranges::any_of(type, IsControlCharacter) || type.find_first_of("\"<>&") != type.npos) return false;
    return Contains(type, "WANIPConnection") || Contains(type, "WANPPPConnection");
}

// Carrier-grade NAT, 100.64.0.0/10.
bool IsSharedAddress(platform::Ipv4Address address) {
    return (address & platform::MakeIpv4(255, 192, 0, 0)) == platform::MakeIpv4(100, 64, 0, 0);
}

std::string EscapeXml(std::string_view text) {
    std::string escaped;
    for (const char c : text) {
        switch (c) {
            case '<': escaped += "&lt;"; break;
            case '>': escaped += "&gt;"; break;
            case '&': escaped += "&amp;"; break;
            default: escaped += IsControlCharacter(c) ? ' ' : c;
        }
    }
    return escaped;
}

std::string KeyArguments(MappingKey key) {
    return Format("<NewRemoteHost></NewRemoteHost><NewExternalPort>%u</NewExternalPort><NewProtocol>%s</NewProtocol>",
                  key.externalPort, key.protocol);
}

HttpRequest SoapRequest(const WanService& service, const char* action, const std::string& arguments) {
    HttpRequest request{.url = service.controlUrl};
    HTTPC_AddHeader(request.headers, kExtraHeadersLimit, "Content-Type", "text/xml");
    HTTPC_AddHeader(request.headers, kExtraHeadersLimit, "Connection", "close");
    HTTPC_AddHeader(request.headers, kExtraHeadersLimit, "SOAPAction",
                    Format("\"%s#%s\"", service.type.c_str(), action));
    request.body = Format("%s<s:Body><u:%s xmlns:u=\"%s\">%s</u:%s></s:Body></s:Envelope>", kEnvelopeStart, action,
                          service.type.c_str(), arguments.c_str(), action);
    return request;
}

}  // namespace

std::optional<std::string> CS_ParseSsdpLocation(std::string_view datagram) {
    constexpr std::string_view kName = "LOCATION: ";
    const size_t start = FindIgnoringCase(datagram, kName);
    if (datagram.size() >= kDatagramLimit || start == datagram.npos) {
        VOS_Assert(kMidCs, "%s", std::string(datagram).c_str());
        return std::nullopt;
    }
    const size_t lineLength = datagram.substr(start).find("\r\n");
    if (lineLength > kMaxLocationLine) {
        VOS_Assert(kMidCs);
        return std::nullopt;
    }

    std::string location(datagram.substr(start, lineLength).substr(kName.size()));
    VOS_Log(kMidCs, "Location:%s", location.c_str());
    if (location.size() < kMinLocation) return std::nullopt;
    return location;
}

std::string CS_GetBaseUrl(std::string_view url) {
    const size_t schemeEnd = url.find("://");
    return std::string(schemeEnd == url.npos ? url : url.substr(0, url.find('/', schemeEnd + 3)));
}

std::optional<std::string_view> CS_XmlGetElement(std::string_view xml, std::string_view name, size_t size) {
    std::string tag(name);
    if (!Contains(xml, "<" + tag + ">")) tag.insert(0, "p:");
    const std::string opening = "<" + tag + ">";
    const std::string closing = "</" + tag + ">";

    const size_t start = xml.find(opening);
    if (start == xml.npos) return std::nullopt;
    const std::string_view rest = xml.substr(start + opening.size());
    const size_t length = rest.find(closing);
    if (length < size) return rest.substr(0, length);

    if (length == rest.npos) {
        VOS_Assert(kMidCs, "%s", closing.c_str());
    } else {
        VOS_Assert(kMidCs, "%d:%d", static_cast<int>(length), static_cast<int>(size));
    }
    return std::nullopt;
}

bool CS_ReadDescription(std::string_view description, const std::string& baseUrl, WanService& service) {
    while (const auto type = CS_XmlGetElement(description, "serviceType", kElementLimit)) {
        description.remove_prefix(static_cast<size_t>(type->data() - description.data()) + type->size());
        if (!IsWanServiceType(*type)) continue;
        service.type = *type;
        if (const auto path = CS_XmlGetElement(description, "controlURL", kElementLimit)) {
            // Without its slash the path would become part of the host's name or port.
            service.controlUrl = baseUrl + (path->starts_with('/') ? "" : "/") + std::string(*path);
        }
        break;
    }
    return !service.type.empty() && !service.controlUrl.empty();
}

bool CS_IsUsableExternalAddress(const std::string& text) {
    const auto address = ParseDottedAddress(text);
    if (!address) {
        VOS_Log(kMidCs, "UPNP:Invalid External Ip Address:%s", text.c_str());
    } else if (IP_GetPrivateClass(*address) != PrivateClass::kPublic) {
        VOS_Log(kMidCs, "UPNP:Private External Ip Address:%s", text.c_str());
    } else if (IsSharedAddress(*address)) {
        VOS_Log(kMidCs, "UPNP:Invalid External Ip Address %s", text.c_str());
    } else {
        return true;
    }
    return false;
}

HttpRequest CS_DescriptionRequest(const std::string& location) {
    HttpRequest request{.method = "GET", .url = location};
    HTTPC_AddHeader(request.headers, kExtraHeadersLimit, "Connection", "close");
    return request;
}

HttpRequest CS_ExternalAddressRequest(const WanService& service) {
    return SoapRequest(service, "GetExternalIPAddress", "");
}

HttpRequest CS_MappingEntryRequest(const WanService& service, MappingKey key) {
    return SoapRequest(service, "GetSpecificPortMappingEntry", KeyArguments(key));
}

HttpRequest CS_AddMappingRequest(const WanService& service, MappingKey key, uint16_t internalPort,
                                 const std::string& internalClient, std::string_view description) {
    const std::string target = Format(
        "<NewInternalPort>%u</NewInternalPort><NewInternalClient>%s</NewInternalClient><NewEnabled>1</NewEnabled>"
        "<NewPortMappingDescription>%s</NewPortMappingDescription><NewLeaseDuration>0</NewLeaseDuration>",
        internalPort, internalClient.c_str(), EscapeXml(description).c_str());
    return SoapRequest(service, "AddPortMapping", KeyArguments(key) + target);
}

HttpRequest CS_DeleteMappingRequest(const WanService& service, MappingKey key) {
    return SoapRequest(service, "DeletePortMapping", KeyArguments(key));
}

}  // namespace orx
