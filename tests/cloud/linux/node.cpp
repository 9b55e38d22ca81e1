#include "node.h"

#include <array>

#include "cloud/cs.h"
#include "cloud/devmon.h"
#include "cloud/httpc.h"
#include "cloud/text.h"
#include "common/hash.h"
#include "common/node.h"
#include "common/settings.h"
#include "common/up_req.h"
#include "http_texts.h"
#include "overlay/dtct.h"
#include "overlay/qvrp.h"
#include "overlay/qvtp.h"
#include "support/transport/credentials.h"
#include "transport/ctrans_ack.h"
#include "transport/ctransaction.h"
#include "transport/ipv6helper.h"
#include "transport/natt.h"
#include "transport/qcomm.h"
#include "transport/qsock.h"
#include "transport/qtcp_event.h"
#include "transport/qudt_event.h"
#include "tunnel/eeap.h"
#include "tunnel/host_config.h"
#include "tunnel/lwip.h"
#include "tunnel/qdns.h"
#include "tunnel/qproxy.h"

namespace orx::test {
namespace {

const std::vector<Module> kModules = {
    {kMidCtrans, CTRANS_Init},
    {kMidCtransAck, CTRANS_ACK_Init},
    {kMidHash, HASH_Init},
    {kMidQproxy, QPROXY_Init, QPROXY_OnMessage},
    {kMidEeap, EEAP_Init, EEAP_OnMessage},
    {kMidQvrp, QVRP_Init, QVRP_OnMessage},
    {kMidQvtp, QVTP_Init, QVTP_OnMessage},
    {kMidQdns, QDNS_Init, QDNS_OnMessage},
    {kMidDtct, DTCT_Init, DTCT_OnMessage},
    {kMidNatt, NATT_Init, NATT_OnMessage},
    {kMidCs, CS_Init, CS_OnMessage},
    {kMidQtcp, QTCP_Init, QTCP_OnMessage},
    {kMidQudt, QUDT_Init, QUDT_OnMessage},
    {kMidLwip, LWIP_Init, LWIP_OnMessage},
    {kMidQcomm, QCOMM_Init, QCOMM_OnMessage},
    {kMidUpReq, UP_REQ_Init, UP_REQ_OnMessage},
    {kMidDevMon, [](int phase) { return phase == kPhaseThreads || DEV_MON_Init(phase); }, DEV_MON_OnMessage},
    {kMidQsock, QSOCK_Init, QSOCK_OnMessage},
    {kMidHttpc, HTTPC_Init, HTTPC_OnMessage},
};

}  // namespace

void NodeTest::Start(const NodeOptions& options) {
    network.Ip(
        Format("link add lan type veth peer name other\nlink set lan up\nlink set other up\n"
               "address add 192.168.7.2/24 dev lan\naddress add %s/24 dev lan\nroute add default via %s",
               kGateway, kGateway));
    // As addresses of their own, the cloud's stay local when the library routes them through the gateway.
    network.Ip("address add 127.0.0.2/32 dev lo\naddress add 127.0.0.3/32 dev lo\naddress add 127.0.0.6/32 dev lo");
    Installation installation = MakeTestInstallation();
    installation.permissionUrl = options.permissionUrl;
    INSTALLATION_Set(installation);
    SETTINGS_Update([&](HostSettings& settings) {
        settings = {.account = {options.account, "secret", {1, 2, 3, 4}, 5}, .useCloudAgent = options.useCloudAgent};
    });
    ASSERT_TRUE(CS_SetServerLists(options.cloudList, "127.0.0.4", "127.0.0.4", "127.0.0.5,3478,0"));
    ASSERT_TRUE(HTTPC_SetHostIp("api.cloud.test", options.hostIps));
    NATT_SetHooks({.rendezvousServer = CS_GetRendezvousServer, .addHostRoute = LWIP_AddHostRoute});
    NODE_Reset(99);
    IPV6_Init();
    ASSERT_TRUE(runtime.emplace(kModules).Started());
    runtime->log.Clear();
    runtime->Advance(std::chrono::milliseconds(60));
}

std::vector<std::string> NodeTest::TakeStatuses() {
    VOS_RunPass();
    std::vector<std::string> statuses;
    for (std::array<char, kStatusTextBytes> buffer{}; UP_REQ_TakeText(buffer) > 0;) {
        const std::string text = buffer.data();
        if (!Contains(text, "TUN-Traffic")) statuses.push_back(text.substr(text.find('`') + 1));
    }
    return statuses;
}

platform::Socket BindDatagramSocket(const platform::Endpoint& local) {
    platform::Socket socket = platform::Socket::Open(local.family, platform::SocketKind::kDatagram);
    EXPECT_TRUE(socket.Bind(local));
    return socket;
}

Reply RelayReply(const std::string& request, const std::string& text) {
    const auto number = [&](const std::string& name) {
        return std::stoi(request.substr(request.find(name) + name.size()));
    };
    return {HttpResponse(Format(R"({"code":0,"data":{"TransCBLow":%d,"TransCBHigh":0,"SendTimes":1,"MsgType":%d,)"
                                R"("IsAck":true,"DataLen":%zu,"RequestConfigTicks":77,"MessageBody":"%s"}})",
                                number("\"TransCBLow\":"), number("\"MsgType\":"), text.size() + 1, text.c_str()))};
}

}  // namespace orx::test
