#include "harness/node.h"

#include "cloud/cs.h"
#include "cloud/cs/apply.h"
#include "cloud/devmon.h"
#include "cloud/httpc.h"
#include "cloud/nalocalaccessswitch.h"
#include "common/hash.h"
#include "common/node.h"
#include "common/settings.h"
#include "common/up_req.h"
#include "harness/actions.h"
#include "overlay/dtct.h"
#include "overlay/eetb.h"
#include "overlay/qvrp.h"
#include "overlay/qvtp.h"
#include "support/linux/private_network.h"
#include "support/overlay/scripted_peer.h"
#include "support/transport/credentials.h"
#include "transport/ctrans_ack.h"
#include "transport/ctransaction.h"
#include "transport/ipv6helper.h"
#include "transport/natt.h"
#include "tunnel/eeap.h"
#include "tunnel/eepp.h"
#include "tunnel/host_config.h"
#include "tunnel/local_access.h"
#include "tunnel/lwip.h"
#include "tunnel/qdns.h"
#include "tunnel/qproxy.h"

namespace orx::fuzz {
namespace {

using namespace std::chrono_literals;
using test::Hex;

// Small pools, so that a run starts quickly and an input can exhaust them.
constexpr test::RuntimeOptions kOptions{.packetBlocks = 2000, .quota = 2000};
constexpr int kMaxClockStepsPerRun = 200;
// The whole seconds of a jump count as a suspension: only the rest brings the relative timers nearer.
constexpr std::chrono::milliseconds kAlmostSecond = 990ms;

const std::vector<test::Module> kModules = {
    {kMidCtrans, CTRANS_Init},
    {kMidCtransAck, CTRANS_ACK_Init},
    {kMidHash, HASH_Init},
    {kMidQproxy, QPROXY_Init, QPROXY_OnMessage},
    {kMidEeap, EEAP_Init, EEAP_OnMessage},
    {kMidEetb, EETB_Init, EETB_OnMessage},
    {kMidEepp, EEPP_Init, EEPP_OnMessage},
    {kMidQvrp, QVRP_Init, QVRP_OnMessage},
    {kMidQvtp, QVTP_Init, QVTP_OnMessage},
    {kMidQdns, QDNS_Init, QDNS_OnMessage},
    {kMidDtct, DTCT_Init, DTCT_OnMessage},
    {kMidNatt, NATT_Init, NATT_OnMessage},
    {kMidCs, CS_Init, CS_OnMessage},
    {kMidLwip, LWIP_Init, LWIP_OnMessage},
    {kMidUpReq, UP_REQ_Init, UP_REQ_OnMessage},
    {kMidDevMon, [](int phase) { return phase == kPhaseThreads || DEV_MON_Init(phase); }, DEV_MON_OnMessage},
    {kMidHttpc, HTTPC_Init, HTTPC_OnMessage},
};

test::TestRuntime* running = nullptr;
int clockStepsLeft = 0;

// A harness that no longer sets its node up would otherwise fuzz nothing, and pass.
void Require(bool holds) {
    if (!holds) __builtin_trap();
}

bool PrepareProcess() {
    static const test::PrivateNetwork network;
    network.Ip(
        "link add lan type veth peer name other\nlink set lan up\nlink set other up\n"
        "address add 192.168.7.2/24 dev lan\nroute add default via 192.168.7.1");
    Installation installation = test::MakeTestInstallation();
    installation.permissionUrl = "https://api.cloud.test/device_permission/";
    INSTALLATION_Set(installation);

    NATT_SetHooks({CS_GetRendezvousServer, LWIP_AddHostRoute});
    DTCT_SetHooks({QPROXY_Start, QDNS_FlushCache, CS_Reconnect});
    LOCAL_ACCESS_SetHooks({get_local_access_switch, is_local_ip, NA_LOCAL_ACCESS_IsWhitelisted});
    LWIP_SetTunWriteCallback(OnAdapterWrite);
    return platform::StartNetworking() && HTTPC_SetHostIp("api.cloud.test", "198.18.1.2,198.18.1.3");
}

void Configure(const std::string& addressesAndPorts, const std::string& paths = "") {
    Require(CS_ApplyConfig("{route," + addressesAndPorts + ",0,0,0,0,0,0,0,0,0,0,0,0,0,0}" + paths));
    Settle();
}

Wire& Newest(MID transport, Wire::Kind kind) {
    const auto wire = std::find_if(wires.rbegin(), wires.rend(), [&](const Wire& candidate) {
        return candidate.link.transport == transport && candidate.kind == kind;
    });
    Require(wire != wires.rend());
    return *wire;
}

void AcceptAdjacent(MID transport, QvrpAddr adjacent) {
    Newest(transport, Wire::Kind::kListener).Connect();
    Bytes payload(152);
    ByteWriter(payload).U32(adjacent).U32(1000).U8(0x42).U8(transport == kMidQudt ? 0x34 : 0x35).U8(3);
    const test::WireFrame announcement{test::kLearnFlags, 10, adjacent, NODE_OwnAddress(), payload};
    Newest(transport, Wire::Kind::kStream).Deliver(announcement.Encode());
    Require(QVTP_ListConnections(2).back().state == LinkState::kNormal);
}

Wire& ReachAdjacent(MID transport, QvrpAddr adjacent) {
    Wire& wire = Newest(transport, Wire::Kind::kStream);
    wire.Deliver(test::WireFrame{0xF9, 10, adjacent, NODE_OwnAddress()}.Encode());
    return wire;
}

void AnswerKeepalives() {
    for (size_t index = 0; index < wires.size(); ++index) {
        if (wires[index].state == Wire::State::kUp) Answer(wires[index], FRAME_CLASS::kKeepalive, Bytes{0x80});
    }
}

void BecomeHome() {
    Configure("1.0.1.0,255.255.0.255,0,0",
              "{qvrp_route,255.255.0.255,1.0.0.1,1}{connection,1.0.0.1,198.18.2.2,0,7000,1,0}");
    QDNS_SetServers("192.168.7.53,192.168.7.54");
    ReachAdjacent(kMidQudt, kTransit);
    AcceptAdjacent(kMidQtcp, kDevice);
}

void BecomeDevice() {
    Configure("1.0.2.0,1.0.1.1,0,0",
              "{qvrp_route,1.0.1.1,1.0.0.1,1}{connection,1.0.0.1,198.18.2.2,1,7000,1,0}"
              "{qvrp_route,1.0.1.1,1.0.1.1,1}{connection,1.0.1.1,198.18.4.2,0,52000,1,0}");
    ReachAdjacent(kMidQtcp, kTransit);
    Wire& home = ReachAdjacent(kMidQudt, kHome);
    AnswerKeepalives();
    for (int second = 0; second < 5 && !home.lastFrames.contains(FRAME_CLASS::kLatencyProbe); ++second) {
        running->Jump(kAlmostSecond);
        Settle();
    }
    // No longer a request, and from a home node whose session timestamp is 0x55667788.
    Answer(home, FRAME_CLASS::kLatencyProbe, test::Join({Hex("40"), Bytes(51), Hex("89776655")}));
    Require(DTCT_IsHomeNodeHeard());
}

void BecomeTransit() {
    Configure("1.0.0.1,0.0.0.0,7000,7000");
    AcceptAdjacent(kMidQudt, kHome);
    AcceptAdjacent(kMidQtcp, kDevice);
}

}  // namespace

Node::Node(CloudMode cloudMode) {
    static const bool prepared = PrepareProcess();
    Require(prepared);
    SETTINGS_Update([&](HostSettings& settings) {
        settings = {.account = {"me", "secret", {1, 2, 3, 4}, 5}, .useCloudAgent = cloudMode == CloudMode::kAgent};
    });
    Require(CS_SetServerLists(cloudMode == CloudMode::kTcp ? "198.18.1.2,0,6100" : "198.18.1.2,6000,6100", "198.18.1.4",
                              "198.18.1.4", "198.18.1.5,3478,0"));
    NODE_Reset(0x11223344);
    IPV6_Init();
    running = &runtime_.emplace(kModules, kOptions);
    Require(running->Started());
    clockStepsLeft = kMaxClockStepsPerRun;
    running->Jump(60ms);
    Settle();
}

Node::Node(Role role) : Node() {
    if (role == Role::kHome) BecomeHome();
    if (role == Role::kDevice) BecomeDevice();
    if (role == Role::kTransit) BecomeTransit();
    AnswerKeepalives();
}

Node::~Node() {
    runtime_.reset();
    LWIP_CleanupHostRoutes();
    wires.clear();
    ForgetHostConnections();
}

void Node::Play(const Script& script, std::initializer_list<Action> actions) {
    for (const auto& [action, bytes] : script.steps) {
        ByteReader in(bytes);
        std::data(actions)[action % actions.size()](in);
        Settle();
    }
}

void Wait(ByteReader& in) {
    constexpr std::chrono::milliseconds::rep kSteps = 16;
    const std::chrono::milliseconds duration = 10ms * (1 << in.U8() % 18);
    const std::chrono::milliseconds step =
        std::chrono::floor<std::chrono::seconds>(duration / kSteps) + std::min(duration, kAlmostSecond);
    const bool adjacentsAnswer = in.U8() % 2 == 0;
    for (auto left = duration; left > 0ms && clockStepsLeft > 0; left -= step, --clockStepsLeft) {
        running->Jump(step);
        Settle();
        if (adjacentsAnswer) AnswerKeepalives();
    }
}

}  // namespace orx::fuzz
