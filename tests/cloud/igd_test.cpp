#include "cloud/upnp/igd.h"

#include <gtest/gtest.h>

#include "cloud/httpc/request.h"
#include "support/vos/test_runtime.h"

namespace orx {
namespace {

class Igd : public testing::Test {
    test::CapturedLog log_;
};

TEST_F(Igd, LocationKeepsItsLetterCaseAndIsBounded) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"HTTP/1.1 200 OK\r\nLocation: http://10.0.0.1:5000/Root.xml\r\n\r\n", "http://10.0.0.1:5000/Root.xml"},
        {"HTTP/1.1 200 OK\r\n\r\n", {}},
        {"LOCATION: http://10.0.0.1/", {}},
        {"LOCATION: http://a\r\n", {}},
        {"LOCATION: http://10.0.0.1/" + std::string(1000, 'x') + "\r\n", {}},
        {"LOCATION: http://10.0.0.1/\r\n" + std::string(1500, 'x'), {}},
    };
    for (const auto& [datagram, location] : cases) EXPECT_EQ(CS_ParseSsdpLocation(datagram), location) << datagram;
}

TEST_F(Igd, TheDescriptionGivesTheFirstWanServiceOnTheRoutersOwnAddress) {
    const auto service = [](const std::string& type, const std::string& path) {
        return "<serviceType>" + type + "</serviceType><controlURL>" + path + "</controlURL>";
    };
    const std::pair<std::string, std::string> cases[] = {
        {service("", "/a") + service("urn:L3:1", "/b") + service("urn:WANPPPConnection:1", "/c") +
             service("urn:WANIPConnection:1", "/d"),
         "http://10.0.0.1:5000/c"},
        {"<p:serviceType>WANIPConnection</p:serviceType><p:controlURL>/e</p:controlURL>", "http://10.0.0.1:5000/e"},
        {service("WANIPConnection", ".evil.test/"), "http://10.0.0.1:5000/.evil.test/"},
        {service("WANIPConnection\"\r\nX: y", "/f"), ""},
        {service("WANIPConnection\"><NewEnabled>", "/g"), ""},
        {service("WANIPConnection", "/" + std::string(2000, 'x')), ""},
        {"<serviceType></serviceType><serviceType></serviceType><serviceType>WANIPConnection", ""},
    };
    for (const auto& [description, controlUrl] : cases) {
        WanService found;
        EXPECT_EQ(CS_ReadDescription(description, CS_GetBaseUrl("http://10.0.0.1:5000/x/y.xml"), found),
                  !controlUrl.empty());
        EXPECT_EQ(found.controlUrl, controlUrl) << description;
    }
}

TEST_F(Igd, OnlyAPublicExternalAddressIsUsable) {
    for (const char* address : {"100.128.1.1", "100.63.255.255", "198.51.100.1"}) {
        EXPECT_TRUE(CS_IsUsableExternalAddress(address)) << address;
    }
    for (const char* address : {"100.100.1.1", "192.168.0.2", "10.1.1.1", "1.2.3", "1.2.3.4><x", ""}) {
        EXPECT_FALSE(CS_IsUsableExternalAddress(address)) << address;
    }
}

TEST_F(Igd, AddPortMappingOnTheWire) {
    const HttpRequest request = CS_AddMappingRequest({"urn:WANIPConnection:1", "http://10.0.0.1/ctl"}, {52002, "UDP"},
                                                     52000, "10.0.0.2", "A&<b>");
    EXPECT_EQ(HTTPC_FormatRequest(request, HTTPC_ParseUrl(request.url).value(), "agent"),
              "POST /ctl HTTP/1.1\r\nContent-Type: text/xml\r\nConnection: close\r\n"
              "SOAPAction: \"urn:WANIPConnection:1#AddPortMapping\"\r\nHost: 10.0.0.1\r\nAccept: */*\r\n"
              "Referer: http://10.0.0.1/ctl\r\nUser-Agent: agent\r\nContent-Length: 566\r\n\r\n"
              "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
              "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>"
              "<u:AddPortMapping xmlns:u=\"urn:WANIPConnection:1\"><NewRemoteHost></NewRemoteHost>"
              "<NewExternalPort>52002</NewExternalPort><NewProtocol>UDP</NewProtocol>"
              "<NewInternalPort>52000</NewInternalPort><NewInternalClient>10.0.0.2</NewInternalClient>"
              "<NewEnabled>1</NewEnabled><NewPortMappingDescription>A&amp;&lt;b&gt;</NewPortMappingDescription>"
              "<NewLeaseDuration>0</NewLeaseDuration></u:AddPortMapping></s:Body></s:Envelope>");
}

}  // namespace
}  // namespace orx
