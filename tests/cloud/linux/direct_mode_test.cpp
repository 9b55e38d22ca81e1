#include <sys/socket.h>

#include <array>

#include "cloud/cs.h"
#include "cloud/text.h"
#include "common/node.h"
#include "config_texts.h"
#include "node.h"
#include "overlay/qvrp.h"
#include "overlay/qvtp.h"

namespace orx {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using test::At;
using test::RouteGroup;
using test::Via;
using Texts = std::vector<std::string>;

const std::string kConfigRequestBody = "<me><secret><1><2><3><4><5>\0"s;

// An accepted answer with the stamp 77.
std::string AnswerTo(const std::string& request, const std::string& data, size_t dataLen) {
    return request.substr(0, 5) + '\3' + static_cast<char>(dataLen) + static_cast<char>(dataLen >> 8) + "M\0\0\0"s +
           data;
}
std::string AnswerTo(const std::string& request, const std::string& text) {
    return AnswerTo(request, text + '\0', text.size() + 1);
}

class DirectMode : public test::NodeTest {
protected:
    std::string Receive(const platform::Socket& socket) {
        std::array<uint8_t, 1500> buffer{};
        platform::IoResult result;
        EXPECT_TRUE(runtime->RunUntil([&] { return (result = socket.ReceiveFrom(buffer, client)).Ok(); }));
        return std::string(AsText(buffer).substr(0, result.bytes));
    }
    std::string Receive() { return Receive(server); }
    void Send(const std::string& answer) { server.SendTo(AsBytes(answer), client); }

    // Answers the request for the configuration that is on its way.
    void Configure(const std::string& text) {
        const size_t answers = runtime->log.Count("RequestConfig Ack");
        Send(AnswerTo(Receive(), text));
        ASSERT_TRUE(AwaitLog("RequestConfig Ack", answers + 1));
    }

    void Reconfigure(const std::string& text) {
        CS_Reconnect();
        runtime->Advance(60ms);
        Configure(text);
    }

    // Each as "id peer port".
    static Texts Connections() {
        Texts texts;
        for (const ConnectionSnapshot& link : QVTP_ListConnections(10)) {
            texts.push_back(Format("%u %x %u", link.id, link.peer.value_or(0), link.peerPort));
        }
        return texts;
    }

    platform::Socket server = test::BindDatagramSocket(At("127.0.0.2", 6000));
    platform::Endpoint client;
};

TEST_F(DirectMode, SendsThreeTimesToEachOfEightPortsInTurn) {
    std::vector<platform::Socket> ports;
    ports.push_back(std::move(server));
    for (uint16_t port = 6001; port < 6008; ++port) ports.push_back(test::BindDatagramSocket(At("127.0.0.2", port)));
    Start({.useCloudAgent = false, .cloudList = "127.0.0.2,6000,6100;127.0.0.3,6000,6100"});

    for (char round = 0; round < 9; ++round) {
        for (char send = 1; send <= 3; ++send) {
            ASSERT_EQ(Receive(ports[round % 8]), round + "\0\0"s + send + "\x0b\2\x1c\0\0\0\0\0"s + kConfigRequestBody);
            runtime->Advance(5030ms);
        }
    }
    EXPECT_FALSE(runtime->log.Has("secret"));
}

TEST_F(DirectMode, AnAnswerCountsOnlyWhenItIsWholeAndFromTheServer) {
    Start({.useCloudAgent = false});
    const std::string request = Receive();
    const std::string forged = RouteGroup("1.0.0.66", "0.0.0.0", "1,1");
    test::BindDatagramSocket(At("127.0.0.3", 6000)).SendTo(AsBytes(AnswerTo(request, forged)), client);
    Send(AnswerTo(request, forged + '\0', 1400));
    Send(request.substr(0, 11));
    Send("");
    ASSERT_TRUE(AwaitLog("ASSERT[36:", 4));
    EXPECT_FALSE(NODE_IsConfigured());

    Send(AnswerTo(request, test::kTransitConfig));
    ASSERT_TRUE(runtime->RunUntil(NODE_IsConfigured));
    EXPECT_EQ(std::pair(LOCAL_QVRP_ADDR_UA.load(), LOCAL_QVRP_ADDR_NA.load()), std::pair(0U, 0x01000001U));
    EXPECT_EQ(TakeStatuses(), Texts{"CS-Connect"});
}

TEST_F(DirectMode, AnUnterminatedConfigurationIsNotApplied) {
    Start({.useCloudAgent = false});
    Send(AnswerTo(Receive(), test::kTransitConfig, test::kTransitConfig.size()));
    ASSERT_TRUE(AwaitLog("RequestConfig Ack"));
    EXPECT_FALSE(NODE_IsConfigured());
}

TEST_F(DirectMode, ARefusedKeepAliveBringsARequestAtOnceAndThreeLostOnesADisconnection) {
    Start({.useCloudAgent = false});
    Configure(test::kTransitConfig);
    runtime->Advance(10010ms);
    std::string keepAlive = Receive();
    EXPECT_EQ(keepAlive.substr(4), "\x0a\2\x17\0M\0\0\0<me><secret/0:0><1><0>\0"s);

    keepAlive[5] = 1;
    Send(keepAlive);
    ASSERT_TRUE(runtime->RunUntil([] { return !CS_GetStatus().connected; }));
    runtime->Advance(60ms);
    Configure(test::kTransitConfig);
    EXPECT_TRUE(runtime->log.Has("Same config"));

    runtime->Advance(44s);
    EXPECT_EQ(runtime->log.Count("CS KeepAlive timeout"), 2U);
    EXPECT_TRUE(CS_GetStatus().connected);
    runtime->Advance(2s);
    EXPECT_FALSE(CS_GetStatus().connected);
}

TEST_F(DirectMode, AsksAgainAfterHalfAnHour) {
    Start({.useCloudAgent = false});
    Configure(test::kTransitConfig);
    runtime->Jump(1795s);
    runtime->Advance(10100ms);
    EXPECT_EQ(Receive().substr(12), kConfigRequestBody);
}

TEST_F(DirectMode, OverTcpAnAnswerMayComeInPiecesAndTheServerMayClose) {
    const auto listener = platform::Socket::Open(platform::Family::kIpv4, platform::SocketKind::kStream);
    ASSERT_TRUE(listener.Bind(At("127.0.0.2", 6100)) && listener.Listen(4));
    Start({.useCloudAgent = false, .cloudList = "127.0.0.2,0,6100"});
    const auto accept = [&] {
        EXPECT_TRUE(listener.WaitReadable(60s));
        return platform::Socket(accept4(static_cast<int>(listener.Handle()), nullptr, nullptr, SOCK_NONBLOCK));
    };
    std::array<uint8_t, 100> buffer{};
    {
        const platform::Socket stream = accept();
        ASSERT_TRUE(runtime->RunUntil([&] { return stream.Receive(buffer).Ok(); }));
        stream.Send(AsBytes(AnswerTo(std::string(AsText(buffer)), std::string(1900, ' ') + test::kTransitConfig)));
    }
    ASSERT_TRUE(runtime->RunUntil(NODE_IsConfigured));

    runtime->Advance(10010ms);
    const platform::Socket stream = accept();
    ASSERT_TRUE(runtime->RunUntil([&] { return stream.Receive(buffer).Ok(); }));
    EXPECT_EQ(buffer[4], 10);
}

TEST_F(DirectMode, AReloadChangesOnlyWhatHasChanged) {
    const std::string device = test::kDeviceConfig;
    Start({.useCloudAgent = false});
    Configure(device + Via("1.0.1.1", "1.0.0.2", "127.0.1.2:7002"));
    EXPECT_EQ(CS_GetExceptionIps(), (std::vector{0x7F000101U, 0x7F000102U, 0x7F000002U, 0x7F000004U, 0x7F000005U}));
    const Texts before = Connections();
    ASSERT_EQ(before.size(), 2U);
    TakeStatuses();

    for (const std::string& ignored : {"{route,1}."s, device + "{}", "REQUEST_CONFIG_WORKING"s}) Reconfigure(ignored);
    EXPECT_EQ(Connections(), before);

    Reconfigure(device + Via("1.0.1.1", "1.0.0.3", "198.51.100.3:7003"));
    const Texts after = Connections();
    ASSERT_EQ(after.size(), 2U);
    EXPECT_EQ(after[0], before[0]);
    EXPECT_TRUE(after[1].ends_with(" 1000003 7003"));
    EXPECT_FALSE(QVRP_FindDestination(0x01000002));
    EXPECT_NE(network.Ip("route show 198.51.100.3"), "");

    Reconfigure(RouteGroup("1.0.2.0", "1.0.5.1") + Via("1.0.5.1", "1.0.0.4", "127.0.1.4:7004"));
    EXPECT_EQ(REMOTE_NA_QVRP_ADDR, 0x01000501U);
    ASSERT_EQ(Connections().size(), 1U);
    EXPECT_TRUE(Connections()[0].ends_with(" 1000004 7004"));
    EXPECT_TRUE(QVRP_FindDestination(0x01000501) && !QVRP_FindDestination(0x01000101));
    EXPECT_EQ(TakeStatuses(), Texts{});
}

TEST_F(DirectMode, AnotherAddressOrRoleIsLeftForARestart) {
    Start({.useCloudAgent = false});
    Configure(test::kDeviceConfig);
    TakeStatuses();
    const Texts before = Connections();
    for (const auto& [local, home] : {std::pair("1.0.4.0", "1.0.1.1"), std::pair("1.0.2.0", "255.255.0.255")}) {
        Reconfigure(RouteGroup(local, home) + Via(home, "1.0.0.2", "127.0.1.2:7002"));
        EXPECT_EQ(TakeStatuses(), (Texts{"CS-Config-Changed", "restart"}));
        EXPECT_EQ(Connections(), before);
        EXPECT_EQ(std::pair(LOCAL_QVRP_ADDR_UA.load(), REMOTE_NA_QVRP_ADDR.load()),
                  std::pair(0x01000200U, 0x01000101U));
    }
}

}  // namespace
}  // namespace orx
