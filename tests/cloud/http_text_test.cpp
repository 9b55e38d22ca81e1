#include <gtest/gtest.h>

#include "cloud/httpc/request.h"
#include "cloud/httpc/response.h"
#include "cloud/text.h"
#include "http_texts.h"
#include "support/vos/test_runtime.h"

namespace orx {
namespace {

using enum ResponseState;

const std::string kChunked = "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\ntransfer-encoding: Chunked\r\n\r\n";

TEST(HttpUrl, IsSplitOrRefused) {
    const std::pair<std::string, std::string> cases[] = {
        {"HTTPS://a.test", "tls a.test 443 /"},
        {"http://10.0.0.1:5000/x?y=http://z", "plain 10.0.0.1 5000 /x?y=http://z"},
        {"http://a.test/", "plain a.test 80 /"},
        {"a.test/x", ""},
        {"http:///x", ""},
        {"http://a.test:/", ""},
        {"http://a.test:65536/", ""},
        {"http://a.test:000080/", ""},
        {"http://a.test/x HTTP/1.0", ""},
        {"http://a.test/x\r\nCookie:1", ""},
        {"http://a.test/" + std::string(2034, 'x'), ""},
    };
    for (const auto& [text, expected] : cases) {
        const auto url = HTTPC_ParseUrl(text);
        EXPECT_EQ(url ? Format("%s %s %u %s", url->tls ? "tls" : "plain", std::string(url->host).c_str(), url->port,
                               std::string(url->path).c_str())
                      : "",
                  expected)
            << text;
    }
}

TEST(HttpRequestText, HasTheStandardHeadersAndNoLineFromTheHost) {
    const HttpRequest request{.url = "https://a.test:8443/up/", .body = "{}"};
    EXPECT_EQ(
        HTTPC_FormatRequest(request, HTTPC_ParseUrl(request.url).value(), HTTPC_FormatUserAgent("App\r\nX: 1", "me")),
        "POST /up/ HTTP/1.1\r\nHost: a.test:8443\r\nContent-Type: application/json\r\n"
        "accept: application/json\r\nConnection: Keep-Alive\r\nReferer: https://a.test:8443/up/\r\n"
        "User-Agent: Windows/App  X: 1-ORX/3.6.9-1/me\r\nContent-Length: 2\r\n\r\n{}");

    const test::CapturedLog log;
    std::string block;
    EXPECT_FALSE(HTTPC_AddHeader(block, 100, "A", "1\r\nB: 2"));
    EXPECT_FALSE(HTTPC_AddHeader(block, 6, "A", "1"));
    EXPECT_EQ(block, "");
}

TEST(HttpResponseText, IsJudgedByItsFraming) {
    const std::string counted = "HTTP/1.1 200 OK\r\nX-Content-Length: 9\r\ncontent-length:";
    const struct {
        std::string text;
        ResponseState state;
        std::optional<std::string> body{};
    } cases[] = {
        {counted + " 2\r\n\r\nab", kComplete, "ab"},
        {counted + "0 \r\n\r\n", kComplete, ""},
        {counted + "2\r\n\r\nabc", kMalformed},
        {counted + "-1\r\n\r\n", kMalformed},
        {counted + "4294967298\r\n\r\nab", kMalformed},
        {counted + "65537\r\n\r\n", kMalformed},
        {kChunked + "1a\r\nabcdefghijklmnopqrstuvwxyz\r\n2 x\r\n\r\n\r\n0\r\n\r\n", kComplete,
         "abcdefghijklmnopqrstuvwxyz\r\n"},
        {kChunked + "-2\r\n0\r\n\r\n", kIncomplete},
        {kChunked + "fffffffe\r\n0\r\n\r\n", kIncomplete},
        {kChunked + "10000000001\r\na\r\n0\r\n\r\n", kMalformed},
        {kChunked + "1\r\nabc0\r\n\r\n", kMalformed},
        {kChunked + "900\r\n" + std::string(2045, 'x'), kMalformed},
        {"HTTP/1.0 200 OK\r\nServer: x\r\n\r\nall of it", kUntilClose, "all of it"},
        {"HTTP/1.1 200 OK\r\n\r\n", kHeaderless},
        {test::HttpResponse("", "200 OK", "X: " + std::string(2048, 'x') + "\r\n"), kMalformed},
    };
    for (const auto& [text, state, body] : cases) {
        EXPECT_EQ(HTTPC_ParseResponse(text), state) << text;
        EXPECT_EQ(HTTPC_GetBody(text, 100), body) << text;
    }
    EXPECT_FALSE(HTTPC_GetBody(test::HttpResponse("abc"), 3));
}

TEST(HttpResponseText, NoBeginningOfAResponseCountsAsOne) {
    for (const std::string& text : {test::HttpResponse("a\r\n\r\nb"), kChunked + "3\r\n0\r\n\r\n0\r\n"}) {
        for (size_t length = 0; length < text.size(); ++length) {
            EXPECT_EQ(HTTPC_ParseResponse(text.substr(0, length)), kIncomplete) << text.substr(0, length);
        }
        EXPECT_EQ(HTTPC_ParseResponse(text), kComplete);
    }
}

TEST(HttpResponseText, StatusNeedsAllThreeParts) {
    const HttpStatus status = HTTPC_GetStatus("HTTP/1.1  404 Not Found\r\n");
    EXPECT_EQ(status.code, 404);
    EXPECT_EQ(status.reason, "Not Found");
    for (const char* text : {"HTTP/1.1 200\r\n", "HTTP/1.1\r\n", "ICY 200 OK\r\n", "HTTP/1.1 200 OK", ""}) {
        EXPECT_EQ(HTTPC_GetStatus(text).code, -1) << text;
    }
}

TEST(HttpResponseText, KeepAliveTerms) {
    const auto terms = [](const std::string& response) {
        const auto keepAlive = HTTPC_GetKeepAlive(response);
        return keepAlive ? Format("%u s, %u", keepAlive->timeout, keepAlive->maxRequests) : "close";
    };
    const std::pair<std::string, std::string> cases[] = {
        {"Connection: KEEP-ALIVE\r\n", "25 s, 0"},
        {"Connection: Keep-Alive\r\nKeep-Alive: timeout=30\r\n", "25 s, 0"},
        {"Connection: Keep-Alive\r\nKeep-Alive: timeout=10, max=5\r\n", "10 s, 5"},
        {"Keep-Alive: timeout=10\r\n", "close"},
        {"Connection: close\r\n", "close"},
    };
    for (const auto& [headers, expected] : cases) {
        EXPECT_EQ(terms(test::HttpResponse("", "200 OK", headers)), expected) << headers;
    }
    EXPECT_EQ(terms(kChunked + "0\r\n\r\n"), "25 s, 0");
    // The line end still to come would be taken for the start of the next response.
    EXPECT_EQ(terms(kChunked + "0\r\n"), "close");
}

}  // namespace
}  // namespace orx
