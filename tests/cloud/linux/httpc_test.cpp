#include "cloud/httpc.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <csignal>
#include <future>
#include <map>

#include "cloud/httpc/response.h"
#include "http_texts.h"
#include "support/environment.h"
#include "support/linux/private_network.h"
#include "support/transport/credentials.h"
#include "support/vos/test_runtime.h"
#include "transport/qsock.h"
#include "transport/qtcp_event.h"
#include "web_server.h"

namespace orx {
namespace {

using namespace std::chrono_literals;
using test::At;
using test::HttpResponse;
using test::Reply;
using test::WebServer;
using enum WebServer::Security;

const std::string kKept = "Connection: Keep-Alive\r\n";

class Httpc : public testing::Test {
protected:
    Httpc() {
        results.clear();
        INSTALLATION_Set(test::MakeTestInstallation());
        EXPECT_TRUE(HTTPC_SetHostIp("api.cloud.test", "127.0.0.2,,nonsense,127.0.0.3:8443"));
        runtime.emplace(std::vector<test::Module>{{kMidQtcp, QTCP_Init, QTCP_OnMessage},
                                                  {kMidQsock, QSOCK_Init, QSOCK_OnMessage},
                                                  {kMidHttpc, HTTPC_Init, HTTPC_OnMessage},
                                                  {kMidDevMon, nullptr, OnResult}});
    }

    // A request's results read "<body>;done", "failed", ...
    static bool OnResult(MsgPtr& message) {
        const auto& result = message->Body<HTTPC_RESULT>();
        const char* const names[] = {"", "failed", "send failed", "timeout or closed", "done", ";"};
        if (const auto response = HTTPC_TakeResponse(result.responseId)) {
            results[result.requesterId] += HTTPC_GetBody(*response, kMaxResponseBytes).value_or("?");
        }
        results[result.requesterId] += names[static_cast<int>(result.outcome)];
        return true;
    }

    uint32_t Post(HttpRequest request) {
        request.requester = kMidDevMon;
        request.requesterId = ++lastId;
        EXPECT_TRUE(HTTPC_Request(request));
        return request.requesterId;
    }

    std::string Await(uint32_t id) {
        EXPECT_TRUE(runtime->RunUntil([&] { return results.contains(id) && !results[id].ends_with(';'); }));
        return results[id];
    }

    std::string Fetch(const std::string& url) { return Await(Post({.method = "GET", .url = url})); }

    static inline std::map<uint32_t, std::string> results;
    std::atomic<uint32_t> lastId = 0;
    test::PrivateNetwork network;
    std::optional<test::TestRuntime> runtime;
};

class Nginx {
public:
    Nginx() {
        const test::Credential& credential = test::GetTestCredentials().cloudServer;
        folder_.Write("both.pem", credential.certificate + credential.key);
        folder_.Write("large", std::string(60000, 'x'));
        folder_.Write("nginx.conf", R"(
            daemon off; master_process off; pid nginx.pid; events {}
            http { access_log off; server {
                listen 127.0.0.2:80; listen 127.0.0.2:443 ssl; root .;
                ssl_certificate both.pem; ssl_certificate_key both.pem;
                keepalive_timeout 600 10; keepalive_requests 3;
                location /chunked { ssi on; ssi_types *; return 200 'in<!--# echo var="scheme" -->chunks'; }
                location /count { return 200 $connection_requests; }
            }})");
        const char* const arguments[] = {"nginx",  "-p",   folder_.Path().c_str(), "-c", "nginx.conf", "-e",
                                         "stderr", nullptr};
        EXPECT_EQ(posix_spawn(&process_, "/usr/sbin/nginx", nullptr, nullptr, const_cast<char**>(arguments), environ),
                  0);
    }
    ~Nginx() {
        if (process_ == 0) return;
        kill(process_, SIGKILL);
        waitpid(process_, nullptr, 0);
    }

    // It writes this file once it listens.
    bool IsUp() const { return access((folder_.Path() + "/nginx.pid").c_str(), F_OK) == 0; }

private:
    test::TemporaryFolder folder_;
    pid_t process_ = 0;
};

TEST_F(Httpc, WorksAgainstNginxWithLengthsChunksAndKeptConnections) {
    const Nginx nginx;
    ASSERT_TRUE(runtime->RunUntil([&] { return nginx.IsUp(); }));
    runtime->log.Clear();

    EXPECT_EQ(Fetch("http://127.0.0.2/large"), std::string(60000, 'x') + ";done");
    EXPECT_EQ(Fetch("http://127.0.0.2/chunked"), "inhttpchunks;done");
    EXPECT_EQ(Fetch("http://127.0.0.2/count"), "1;done");

    EXPECT_EQ(Fetch("https://api.cloud.test/large"), std::string(60000, 'x') + ";done");
    EXPECT_EQ(Fetch("https://api.cloud.test/chunked"), "inhttpschunks;done");
    for (const char* expected : {"3;done", "1;done", "2;done"})
        EXPECT_EQ(Fetch("https://api.cloud.test/count"), expected);
    runtime->Advance(11s);
    EXPECT_EQ(results[lastId], "2;done");
    EXPECT_EQ(Fetch("https://api.cloud.test/count"), "1;done");
    EXPECT_EQ(runtime->log.Asserts(), 0U);
}

TEST_F(Httpc, OnlyAWholeResponseIsDone) {
    const std::string head = "HTTP/1.1 200 OK\r\nServer: x\r\n";
    const std::pair<std::string, std::string> cases[] = {
        {head + "\r\nuntil the close", "until the close;done"},
        {"", "timeout or closed"},
        {head + "Content-Length: 5\r\n\r\nabc", "timeout or closed"},
        {head + "Transfer-Encoding: chunked\r\n\r\n1\r\na\r\n", "timeout or closed"},
        {head + "Content-Length: -5\r\n\r\nabc", "failed"},
        {head + "\r\n" + std::string(70000, 'x'), "failed"},
    };
    const auto script = [&](const std::string& request) { return Reply{cases[request[5] - '0'].first, true}; };
    const WebServer plain(At("127.0.0.1", 80), kPlain, script);
    const WebServer secure(At("127.0.0.1", 443), kTls, script);
    for (const std::string base : {"http://127.0.0.1/", "https://127.0.0.1/"}) {
        for (size_t index = 0; index < std::size(cases); ++index) {
            EXPECT_EQ(Fetch(base + std::to_string(index)), cases[index].second) << base << index;
        }
    }
    EXPECT_EQ(Fetch("http://127.0.0.1:81/"), "failed");
}

TEST_F(Httpc, TheCloudHostFailsOverOnARefusalAnErrorStatusAndSilence) {
    const WebServer second(At("127.0.0.3", 8443), kTls, [](const std::string& request) {
        return Reply{HttpResponse("second", request.starts_with("GET /bad") ? "503 Busy" : "200 OK")};
    });
    EXPECT_EQ(Fetch("https://api.cloud.test/"), "failed");
    EXPECT_EQ(Fetch("https://api.cloud.test/"), "second;done");
    // A failure of an address that is not the current one moves nothing.
    EXPECT_EQ(Await(Post({.url = "https://api.cloud.test/", .serverIndex = 0})), "failed");
    EXPECT_EQ(Fetch("https://api.cloud.test/bad"), "second;done");

    const WebServer first(At("127.0.0.2", 443), kTls, [](const std::string&) { return Reply(); });
    const uint32_t id = Post({.url = "https://api.cloud.test/", .responseTimeout = 12});
    ASSERT_TRUE(runtime->RunUntil([&] { return !first.Requests().empty(); }));
    runtime->Advance(11s);
    EXPECT_FALSE(results.contains(id));
    runtime->Advance(2s);
    EXPECT_EQ(results[id], "timeout or closed");
    EXPECT_EQ(Fetch("https://api.cloud.test/"), "second;done");
}

TEST_F(Httpc, TheConnectTimeoutEndsOnlyARequestThatHasNotGoneOut) {
    const test::FullServer full(At("127.0.0.1", 8080));
    const auto silence = [](const std::string&) { return Reply(); };
    const WebServer plain(At("127.0.0.1", 80), kPlain, silence);
    const WebServer secure(At("127.0.0.1", 443), kTls, silence);
    const auto post = [&](const std::string& url) {
        return Post({.method = "GET", .url = url, .connectTimeout = 3, .responseTimeout = 10});
    };
    const uint32_t unanswered[] = {post("http://127.0.0.1:8080/"), post("https://127.0.0.1:8080/")};
    const uint32_t unread[] = {post("http://127.0.0.1/"), post("https://127.0.0.1/")};
    ASSERT_TRUE(runtime->RunUntil([&] { return plain.Requests().size() == 1 && secure.Requests().size() == 1; }));

    runtime->Advance(2s);
    EXPECT_TRUE(results.empty());
    runtime->Advance(2s);
    for (const uint32_t id : unanswered) EXPECT_EQ(results[id], "timeout or closed") << id;
    for (const uint32_t id : unread) EXPECT_FALSE(results.contains(id)) << id;
    runtime->Advance(7s);
    for (const uint32_t id : unread) EXPECT_EQ(results[id], "timeout or closed") << id;
}

TEST_F(Httpc, AResultThatFindsNoMessageBlockComesOnceBlocksAreBack) {
    const test::FullServer full(At("127.0.0.1", 8080));
    const uint32_t id = Post({.url = "http://127.0.0.1:8080/", .connectTimeout = 1});
    runtime->Pump();
    {
        const test::HeldMessageBlocks held;
        runtime->Advance(3s);
    }
    EXPECT_FALSE(results.contains(id));
    runtime->Advance(1s);
    EXPECT_EQ(results[id], "timeout or closed");
    runtime->Advance(2s);
    EXPECT_EQ(results[id], "timeout or closed");
}

TEST_F(Httpc, ASecureRequestNeverTakesUpAPlainSessionToTheSameServer) {
    const WebServer secure(At("127.0.0.1", 443), kTls, [](const std::string&) { return Reply{HttpResponse("ok")}; });
    {
        // The session stays behind, idle, until the next tick.
        const test::HeldMessageBlocks held;
        EXPECT_FALSE(HTTPC_Request({.requester = kMidDevMon, .url = "http://127.0.0.1:443/"}));
    }
    EXPECT_EQ(Fetch("https://127.0.0.1/"), "ok;done");
}

TEST_F(Httpc, AKeptConnectionThatEndsUnnoticedCostsTheNextRequestNothing) {
    const auto script = [](const std::string&) { return Reply{HttpResponse("ok", "200 OK", kKept)}; };
    std::optional<WebServer> server(std::in_place, At("127.0.0.2", 443), kTls, script);
    EXPECT_EQ(Fetch("https://api.cloud.test/"), "ok;done");

    server.emplace(At("127.0.0.2", 443), kTls, script);
    while (MSG_CountQueued(kMidQsock) == 0) std::this_thread::yield();
    EXPECT_EQ(Fetch("https://api.cloud.test/"), "ok;done");
    EXPECT_EQ(results[1], "ok;done");
}

TEST_F(Httpc, AFullTableRefusesTheNextRequestAndClearsAgain) {
    const WebServer server(At("127.0.0.1", 80), kPlain, [](const std::string& request) {
        return Reply{request.starts_with("GET") ? HttpResponse("ok") : ""};
    });
    Post({.url = "http://127.0.0.1/", .body = std::string(1500, 'x')});
    for (int session = 1; session < 64; ++session) Post({.url = "http://127.0.0.1/"});
    EXPECT_FALSE(HTTPC_Request({.requester = kMidDevMon, .url = "http://127.0.0.1/"}));
    ASSERT_TRUE(runtime->RunUntil([&] { return server.Requests().size() == 63 && runtime->log.Has("1500:"); }));

    runtime->Advance(31s);
    EXPECT_EQ(results.size(), 64U);
    EXPECT_EQ(Fetch("http://127.0.0.1/"), "ok;done");
    EXPECT_TRUE(runtime->RunUntil([&] { return server.OpenConnections() == 0; }));
}

TEST_F(Httpc, HostThreadsPostFarewellsAndWaitForThemWithinALimit) {
    const WebServer server(At("127.0.0.2", 443), kTls, [](const std::string& request) {
        return Reply{request.starts_with("POST /silent") ? "" : HttpResponse("ok", "200 OK", kKept)};
    });
    Post({.url = "https://api.cloud.test/silent"});
    const auto sayFarewells = [&] {
        for (int round = 0; round < 20; ++round) {
            const std::string name = "<" + std::to_string(++lastId) + ">";
            Post({.url = "https://api.cloud.test/", .body = name, .farewell = true});
            EXPECT_TRUE(HTTPC_WaitForFarewells(60s));
            EXPECT_EQ(server.Requests(name).size(), 1U);
        }
    };
    const auto host = std::async(std::launch::async, sayFarewells);
    ASSERT_TRUE(runtime->RunUntil([&] { return host.wait_for(0s) == std::future_status::ready; }));

    Post({.url = "https://api.cloud.test/silent", .farewell = true});
    EXPECT_FALSE(HTTPC_WaitForFarewells(20ms));
}

}  // namespace
}  // namespace orx
