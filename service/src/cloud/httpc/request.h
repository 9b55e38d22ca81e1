// The text of an HTTP request. Nothing that the host or a router supplies can add a line to it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/httpc.h"

namespace orx {

inline constexpr uint16_t kHttpsPort = 443;

// Its views point into the URL.
struct HttpUrl {
    bool tls = false;
    std::string_view authority;  // the host with its port, as written
    std::string_view host;
    uint16_t port = 0;
    std::string_view path;
};

// Nothing for a URL that is malformed, overlong, or holds a blank or a control character.
std::optional<HttpUrl> HTTPC_ParseUrl(std::string_view url);

// Appends one line to `block`. False after an assert line when the block would reach `size` characters or the value
// holds a control character.
bool HTTPC_AddHeader(std::string& block, size_t size, std::string_view name, std::string_view value);

std::string HTTPC_FormatUserAgent(const std::string& appName, const std::string& account);

// `url` is the request's own.
std::string HTTPC_FormatRequest(const HttpRequest& request, const HttpUrl& url, std::string_view userAgent);

}  // namespace orx
