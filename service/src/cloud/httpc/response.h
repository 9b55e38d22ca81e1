// Reading an HTTP response. Every function is pure; the views that come back point into the argument.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vos/os_clock.h"

namespace orx {

inline constexpr size_t kMaxResponseBytes = 65536;
// The header lines of a request or a response stay below this.
inline constexpr size_t kHeaderBlockLimit = 2048;

inline constexpr int kHttpOk = 200;

struct HttpStatus {
    int code = -1;  // -1 for a malformed status line
    std::string reason;
};
HttpStatus HTTPC_GetStatus(std::string_view response);

// The value in the first line of `headers` with that name, whatever its letter case.
std::optional<std::string_view> HTTPC_GetHeader(std::string_view headers, std::string_view name);

// The decoded body of a whole response; nothing unless it is shorter than `size`.
std::optional<std::string> HTTPC_GetBody(std::string_view response, size_t size);

enum class ResponseState : uint8_t {
    kIncomplete,
    kHeaderless,  // a status line with no header after it: more bytes will not help
    kMalformed,
    kUntilClose,  // whole once the server closes the connection
    kComplete,
};
// How far the bytes received so far are from being a response.
ResponseState HTTPC_ParseResponse(std::string_view received);

struct KeepAlive {
    Seconds timeout = 25;
    uint32_t maxRequests = 0;  // 0: any number
};
// On what terms the connection can carry another request after this complete response; nothing when it cannot.
std::optional<KeepAlive> HTTPC_GetKeepAlive(std::string_view response);

}  // namespace orx
