#include <netinet/in.h>

#include <array>
#include <atomic>

#include "cloud/cs.h"
#include "cloud/cs/apply.h"
#include "cloud/text.h"
#include "cloud/upnp/igd.h"
#include "cloud/upnp/port_mapping.h"
#include "config_texts.h"
#include "http_texts.h"
#include "node.h"

namespace orx {
namespace {

using namespace std::chrono_literals;
using test::At;
using test::HttpResponse;
using test::kGateway;
using test::WebServer;

class Upnp : public test::NodeTest {
protected:
    // The external ports start at the last of their range.
    void SetUp() override {
        Start({.useCloudAgent = false});
        ssdp = test::BindDatagramSocket(kSsdpGroup);
        const ip_mreq membership{{htonl(kSsdpGroup.ipv4)}, {htonl(At(kGateway, 0).ipv4)}};
        setsockopt(static_cast<int>(ssdp.Handle()), IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership);
        router.emplace(At(kGateway, 5000), WebServer::Security::kPlain, [this](const std::string& request) {
            return test::Reply{Answer(request), true};
        });
        ASSERT_TRUE(CS_ApplyConfig(test::RouteGroup("1.0.31.255", "255.255.0.255") +
                                   test::Via("255.255.0.255", "1.0.0.1", "127.0.1.1:7001")));
    }

    void AnswerSearch(const char* from) {
        std::array<uint8_t, 1500> buffer{};
        platform::Endpoint node;
        ASSERT_TRUE(runtime->RunUntil([&] { return ssdp.ReceiveFrom(buffer, node).Ok(); }));
        ASSERT_TRUE(AsText(buffer).starts_with("M-SEARCH * HTTP/1.1\r\n"));
        const std::string answer = Format("HTTP/1.1 200 OK\r\nLocation: http://%s:5000/root.xml\r\n\r\n", kGateway);
        test::BindDatagramSocket(At(from, 0)).SendTo(AsBytes(answer), node);
    }

    std::string Answer(const std::string& request) {
        if (request.starts_with("GET /root.xml ")) {
            return "HTTP/1.0 200 OK\r\nServer: old\r\n\r\n"
                   "<serviceType>urn:WANIPConnection:1</serviceType><controlURL>/ctl</controlURL>";
        }
        if (Contains(request, "#GetExternalIPAddress")) {
            return HttpResponse("<NewExternalIPAddress>198.51.100.1</NewExternalIPAddress>");
        }
        if (!Contains(request, "#GetSpecificPortMappingEntry")) return HttpResponse("");
        if (!Contains(request, ">UDP<") || ++udpChecks > udpPortsTaken) return HttpResponse("", "500 No Such Entry");
        return HttpResponse("<NewInternalClient>192.168.7.9</NewInternalClient>");
    }

    std::atomic<int> udpPortsTaken = 0;
    std::atomic<int> udpChecks = 0;
    platform::Socket ssdp;
    std::optional<WebServer> router;
};

TEST_F(Upnp, MapsPastATakenPortAndDeletesItsMappingsForGood) {
    udpPortsTaken = 1;
    runtime->Advance(1s);
    AnswerSearch("192.168.7.2");
    ASSERT_TRUE(AwaitLog("c0a80702,c0a80701"));
    runtime->Advance(30s);
    AnswerSearch(kGateway);
    ASSERT_TRUE(AwaitLog("UPNP Protocol:", 2));
    EXPECT_EQ(CS_UpnpDescribeMappings(), ",198.51.100.1,UDP:52000:1,TCP:60191:1");
    EXPECT_EQ(router->Requests("<NewInternalPort>52000</NewInternalPort><NewInternalClient>192.168.7.2<").size(), 2U);

    runtime->Advance(290s);
    EXPECT_FALSE(ssdp.WaitReadable(0ms));
    runtime->Advance(10s);
    AnswerSearch(kGateway);
    ASSERT_TRUE(AwaitRequests(*router, "#GetExternalIPAddress", 2));

    CS_UpnpDeletePortMappings();
    ASSERT_TRUE(AwaitRequests(*router, "#DeletePortMapping", 2));
    EXPECT_EQ(router->Requests("52000</NewExternalPort><NewProtocol>UDP</NewProtocol></u:Delete").size(), 1U);
    EXPECT_EQ(router->Requests("60191</NewExternalPort><NewProtocol>TCP</NewProtocol></u:Delete").size(), 1U);
    runtime->Advance(400s);
    EXPECT_FALSE(ssdp.WaitReadable(0ms));
    EXPECT_EQ(router->Requests("#AddPortMapping").size(), 2U);
}

TEST_F(Upnp, TheSearchForAFreePortEndsAfterOneCircle) {
    udpPortsTaken = 100000;
    runtime->Advance(1s);
    runtime->log.Clear();
    AnswerSearch(kGateway);
    // Closed connections give their records back only as time passes.
    for (int checks = 256; checks <= 8192; checks += 256) {
        ASSERT_TRUE(runtime->RunUntil([&] { return udpChecks >= checks; }));
        runtime->Advance(1s);
    }
    ASSERT_TRUE(AwaitLog("port_mapping.cpp"));
    EXPECT_EQ(udpChecks, 8192);
    EXPECT_EQ(CS_UpnpDescribeMappings(), ",198.51.100.1,TCP:60191:1");
}

}  // namespace
}  // namespace orx
