#include "cloud/httpc/request.h"

#include <algorithm>

#include "cloud/httpc/response.h"
#include "cloud/text.h"
#include "common/settings.h"
#include "vos/os_print.h"

namespace orx {
namespace {

constexpr size_t kUrlLimit = 2048;
constexpr size_t kMaxPortDigits = 5;
constexpr uint16_t kHttpPort = 80;

std::optional<uint16_t> ParsePort(std::string_view text) {
    return text.size() <= kMaxPortDigits && ParseNumber(text) ? LeadingPort(text) : std::nullopt;
}

std::string HTTPC_BuildHeaders(const HttpRequest& request, const HttpUrl& url, std::string_view userAgent) {
    std::string block = request.headers;
    const auto add = [&](std::string_view name, std::string_view value) {
        HTTPC_AddHeader(block, kHeaderBlockLimit, name, value);
    };
    add("Host", url.authority);
    if (HTTPC_GetHeader(request.headers, "Content-Type")) {
        add("Accept", "*/*");
    } else {
        add("Content-Type", "application/json");
        add("accept", "application/json");
    }
    if (!HTTPC_GetHeader(request.headers, "Connection")) add("Connection", "Keep-Alive");
    add("Referer", request.url);
    add("User-Agent", userAgent);
    return block;
}

}  // namespace

std::optional<HttpUrl> HTTPC_ParseUrl(std::string_view url) {
    const size_t schemeEnd = url.find("://");
    if (url.size() >= kUrlLimit || schemeEnd == url.npos) return std::nullopt;
    if (Contains(url, " ") || std::ranges::any_of(url, IsControlCharacter)) return std::nullopt;

    const std::string_view rest = url.substr(schemeEnd + 3);
    const size_t pathStart = rest.find('/');
    HttpUrl parts{.tls = StartsWithIgnoringCase(url, "https://"), .authority = rest.substr(0, pathStart)};
    parts.path = pathStart == rest.npos ? "/" : rest.substr(pathStart);

    const size_t colon = parts.authority.find(':');
    parts.host = parts.authority.substr(0, colon);
    std::optional<uint16_t> port = parts.tls ? kHttpsPort : kHttpPort;
    if (colon != url.npos) port = ParsePort(parts.authority.substr(colon + 1));
    if (parts.host.empty() || !port) return std::nullopt;
    parts.port = *port;
    return parts;
}

bool HTTPC_AddHeader(std::string& block, size_t size, std::string_view name, std::string_view value) {
    const std::string line = std::string(name).append(": ").append(value).append("\r\n");
    if (block.size() + line.size() >= size || std::ranges::any_of(value, IsControlCharacter)) {
        return VOS_Assert(kMidHttpc);
    }
    block += line;
    return true;
}

std::string HTTPC_FormatUserAgent(const std::string& appName, const std::string& account) {
    std::string agent = Format("%s/%s-ORX/%s/%s", "Windows", appName.c_str(), kLibraryVersion, account.c_str());
    std::ranges::replace_if(agent, IsControlCharacter, ' ');
    return agent;
}

std::string HTTPC_FormatRequest(const HttpRequest& request, const HttpUrl& url, std::string_view userAgent) {
    return Format("%s %s HTTP/1.1\r\n%sContent-Length: %d\r\n\r\n", request.method, std::string(url.path).c_str(),
                  HTTPC_BuildHeaders(request, url, userAgent).c_str(), static_cast<int>(request.body.size())) +
           request.body;
}

}  // namespace orx
