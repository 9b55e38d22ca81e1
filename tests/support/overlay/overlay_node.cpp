#include "support/overlay/overlay_node.h"

#include <gtest/gtest.h>

#include "common/hash.h"
#include "common/node.h"
#include "overlay/eetb.h"
#include "overlay/qvrp.h"
#include "overlay/qvtp.h"
#include "support/transport/credentials.h"
#include "transport/qtcp_event.h"

namespace orx::test {
namespace {

std::vector<Module> WithOverlay(std::vector<Module> modules) {
    modules.insert(modules.end(), {{kMidHash, HASH_Init},
                                   {kMidEetb, EETB_Init, EETB_OnMessage},
                                   {kMidQvrp, QVRP_Init, QVRP_OnMessage},
                                   {kMidQvtp, QVTP_Init, QVTP_OnMessage},
                                   {kMidQtcp, QTCP_Init, QTCP_OnMessage}});
    return modules;
}

}  // namespace

uint16_t FindFreePort(platform::SocketKind kind) {
    const auto socket = platform::Socket::Open(platform::Family::kIpv4, kind);
    EXPECT_TRUE(socket.Bind(platform::Endpoint::Any(platform::Family::kIpv4)));
    return socket.LocalEndpoint().value().port;
}

OverlayNode::Surroundings::Surroundings(NodeAddresses addresses) {
    EXPECT_TRUE(platform::StartNetworking());
    INSTALLATION_Set(MakeTestInstallation());
    NODE_Reset(kTestSessionTimestamp);
    LOCAL_QVRP_ADDR_UA = addresses.ua;
    LOCAL_QVRP_ADDR_NA = addresses.na;
    REMOTE_NA_QVRP_ADDR = addresses.home;
    NODE_SetConfigured();
}

OverlayNode::Surroundings::~Surroundings() { platform::StopNetworking(); }

OverlayNode::OverlayNode(NodeAddresses addresses, std::vector<Module> modules, RuntimeOptions options)
    : surroundings_(addresses), runtime(WithOverlay(std::move(modules)), options) {
    EXPECT_TRUE(runtime.Started());
}

uint16_t OverlayNode::Port() {
    for (int attempt = 0; port_ == 0 && attempt < 10; ++attempt) {
        const uint16_t port = FindFreePort(platform::SocketKind::kStream);
        if (QVTP_Start(ListenPorts{.tcp = port})) {
            port_ = port;
        } else {
            runtime.log.Clear();
        }
    }
    EXPECT_NE(port_, 0);
    return port_;
}

void OverlayNode::Live(std::chrono::milliseconds duration, const std::vector<ScriptedPeer*>& peers) {
    constexpr std::chrono::milliseconds kStep(1000);
    for (; duration.count() > 0; duration -= kStep) {
        runtime.Advance(std::min(duration, kStep));
        for (ScriptedPeer* peer : peers) peer->Sync();
    }
}

}  // namespace orx::test
