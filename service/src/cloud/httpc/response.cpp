#include "cloud/httpc/response.h"

#include <algorithm>
#include <charconv>

#include "cloud/text.h"
#include "common/public.h"

namespace orx {
namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kHeadEnd = "\r\n\r\n";
constexpr size_t kStatusLineLimit = 256;
constexpr size_t kChunkedTextLimit = 2050;
constexpr size_t kMaxChunkSizeLine = 10;

struct Body {
    ResponseState state = ResponseState::kIncomplete;
    std::string text{};
    bool endsCleanly = true;  // no byte of this response is still to come, and none of another has come
};

struct Response {
    std::string_view headers;
    Body body;
};

std::optional<uint64_t> ParseChunkSize(std::string_view line) {
    const std::string_view digits = line.substr(0, line.find(' '));
    uint64_t size = 0;
    const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), size, 16);
    if (result.ec != std::errc() || result.ptr != digits.data() + digits.size()) return std::nullopt;
    return size;
}

Body HTTPC_DecodeChunks(std::string_view rest) {
    if (rest.size() >= kChunkedTextLimit) return {ResponseState::kMalformed};
    std::string decoded;
    for (size_t lineEnd = rest.find(kLineEnd); lineEnd != rest.npos; lineEnd = rest.find(kLineEnd)) {
        if (lineEnd > kMaxChunkSizeLine) return {ResponseState::kMalformed};
        const auto size = ParseChunkSize(rest.substr(0, lineEnd));
        if (!size) break;
        rest.remove_prefix(lineEnd + kLineEnd.size());
        if (*size == 0) return {ResponseState::kComplete, decoded, rest == kLineEnd};
        if (*size + kLineEnd.size() > rest.size()) break;

        const auto length = static_cast<size_t>(*size);
        if (rest.substr(length, kLineEnd.size()) != kLineEnd) return {ResponseState::kMalformed};
        decoded += rest.substr(0, length);
        rest.remove_prefix(length + kLineEnd.size());
    }
    return {ResponseState::kIncomplete};
}

Body ReadCountedBody(std::string_view contentLength, std::string_view rest) {
    const auto length = ParseNumber(contentLength);
    if (!length || *length > kMaxResponseBytes || rest.size() > *length) return {ResponseState::kMalformed};
    if (rest.size() < *length) return {ResponseState::kIncomplete};
    return {ResponseState::kComplete, std::string(rest)};
}

bool HasHeader(std::string_view headers, std::string_view name, std::string_view value) {
    return EqualsIgnoringCase(HTTPC_GetHeader(headers, name).value_or(""), value);
}

Body ReadBody(std::string_view headers, std::string_view rest) {
    if (headers.size() >= kHeaderBlockLimit) return {ResponseState::kMalformed};
    if (const auto length = HTTPC_GetHeader(headers, "Content-Length")) return ReadCountedBody(*length, rest);
    if (HasHeader(headers, "Transfer-Encoding", "chunked")) return HTTPC_DecodeChunks(rest);
    return {ResponseState::kUntilClose, std::string(rest), false};
}

Response ReadResponse(std::string_view text) {
    const size_t statusEnd = text.find(kLineEnd);
    const size_t headEnd = text.find(kHeadEnd);
    if (headEnd == text.npos) return {};
    if (headEnd == statusEnd) return {.body = {ResponseState::kHeaderless}};

    const std::string_view headers = text.substr(0, headEnd).substr(statusEnd + kLineEnd.size());
    return {headers, ReadBody(headers, text.substr(headEnd + kHeadEnd.size()))};
}

}  // namespace

HttpStatus HTTPC_GetStatus(std::string_view response) {
    const size_t lineEnd = response.find(kLineEnd);
    if (lineEnd >= kStatusLineLimit || !response.starts_with("HTTP/")) return {};
    std::string_view line = response.substr(0, lineEnd);
    line = TrimLeadingBlanks(line.substr(std::min(line.find(' '), line.size())));

    const size_t codeEnd = line.find(' ');
    const auto code = ParseNumber(line.substr(0, codeEnd));
    if (codeEnd == line.npos || !code || *code > INT32_MAX) return {};
    return {static_cast<int>(*code), std::string(line.substr(codeEnd + 1))};
}

std::optional<std::string_view> HTTPC_GetHeader(std::string_view headers, std::string_view name) {
    for (const std::string_view line : Split(headers, '\n')) {
        if (!StartsWithIgnoringCase(line, name) || !line.substr(name.size()).starts_with(':')) continue;
        const std::string_view value = TrimLeadingBlanks(PUB_TrimLineEnd(line.substr(name.size() + 1)));
        return value.substr(0, value.find_last_not_of(" \t") + 1);
    }
    return std::nullopt;
}

std::optional<std::string> HTTPC_GetBody(std::string_view response, size_t size) {
    Body body = ReadResponse(response).body;
    const bool whole = body.state == ResponseState::kComplete || body.state == ResponseState::kUntilClose;
    if (!whole || body.text.size() >= size) return std::nullopt;
    return std::move(body.text);
}

ResponseState HTTPC_ParseResponse(std::string_view received) { return ReadResponse(received).body.state; }

std::optional<KeepAlive> HTTPC_GetKeepAlive(std::string_view response) {
    const auto [headers, body] = ReadResponse(response);
    if (!body.endsCleanly || !HasHeader(headers, "Connection", "Keep-Alive")) return std::nullopt;

    constexpr std::string_view kTimeout = "timeout=";
    constexpr std::string_view kMax = "max=";
    const std::string_view terms = HTTPC_GetHeader(headers, "Keep-Alive").value_or("");
    KeepAlive keepAlive;
    if (terms.starts_with(kTimeout)) {
        const Seconds timeout = LeadingNumber(terms.substr(kTimeout.size()));
        if (timeout > 0) keepAlive.timeout = std::min(timeout, keepAlive.timeout);
    }
    if (const size_t max = terms.find(kMax); max != terms.npos) {
        keepAlive.maxRequests = LeadingNumber(terms.substr(max + kMax.size()));
    }
    return keepAlive;
}

}  // namespace orx
