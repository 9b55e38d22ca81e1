// A request as a comm transaction, and what its answer or its timeout does to the client.
#include "cloud/cs.h"
#include "cloud/cs/apply.h"
#include "cloud/cs/control_block.h"
#include "cloud/upnp/port_mapping.h"
#include "common/node.h"
#include "overlay/dtct.h"
#include "overlay/qvrp.h"

namespace orx {
namespace {

constexpr CtransSchedule kDirectSchedule{.interval = 5000, .maxSends = 3};
constexpr CtransSchedule kAgentSchedule{.interval = 15000, .maxSends = 1};
constexpr uint32_t kToleratedMisses = 2;
constexpr Seconds kKeepAliveRetry = 15;

std::string FormatBody(CsMessageType type) {
    HostSettings settings = SETTINGS_Get();
    settings.useCloudAgent = cs->agentMode;
    if (type != CsMessageType::kKeepAlive) return CS_FormatRequestConfig(settings, NODE_SessionTimestamp());
    const UaCensus census = QVRP_GetUaCensus();
    return CS_FormatKeepAlive(settings, NODE_SessionTimestamp(),
                              {census.ua_num, census.ua_load, !DTCT_IsHomeNodeHeard(), CS_UpnpDescribeMappings()});
}

void OnKeepAliveAnswer(const CsMessage& answer) {
    if (!answer.header.accepted) return CS_Reconnect();
    cs->connected = true;
    cs->misses = 0;
}

bool OnConfigAnswer(const CsMessage& answer) {
    const std::string text = answer.Text();
    VOS_Log(kMidCs, "======= CS recv RequestConfig Ack[%u][%s]\r\n", static_cast<unsigned>(answer.data.size()),
            text.c_str());
    if (!answer.header.accepted) return VOS_Assert(kMidCs);
    cs->misses = 0;
    if (cs->agentMode && text == "REQUEST_CONFIG_WORKING") {
        CS_Reconnect();
        return true;
    }
    if (!answer.IsWholeText()) return VOS_Assert(kMidCs);
    if (!CS_ApplyConfig(text)) return VOS_Assert(kMidCs);

    cs->requestConfigTicks = answer.header.RequestConfigTicks;
    cs->connected = true;
    cs->agent.keepAliveForced = true;
    cs->configuredAt = cs->refreshedAt = VOS_Seconds();
    cs->state = CsState::kConfigured;
    CS_ArmTimer();
    return true;
}

void OnKeepAliveTimeout() {
    VOS_Log(kMidCs, "======= CS KeepAlive timeout:%ld\r\n", static_cast<long>(VOS_Millis()));
    if (cs->misses > kToleratedMisses) cs->connected = false;
    const Seconds retryAt = VOS_Seconds() + kKeepAliveRetry;
    if (auto& next = cs->agent.nextKeepAlive; next && HasReached(*next, retryAt)) next = retryAt;
}

void EndExchange() {
    cs->agent.inFlight = false;
    cs->direct.socket.Close();
}

bool CS_SendCallback(uint32_t /*ownerKey*/, ByteView request) {
    if (cs->agentMode) return CS_PostToRelay(CS_ParseMessage(request).value());
    const DirectLink& link = cs->direct;
    return !link.socket.IsOpen() || link.readyEventsDue > 0 || link.socket.Send(request) || VOS_Assert(kMidCs);
}

bool CS_AckCallback(uint32_t /*ownerKey*/, ByteView /*request*/, ByteView bytes) {
    EndExchange();
    const auto answer = CS_ParseMessage(bytes);
    if (!answer) return VOS_Assert(kMidCs);
    switch (answer->header.MsgType) {
        case CsMessageType::kKeepAlive: OnKeepAliveAnswer(*answer); break;
        case CsMessageType::kRequestConfig:
        case CsMessageType::kConfigNotice: OnConfigAnswer(*answer); break;
    }
    return true;
}

bool CS_TimeoutCallback(uint32_t /*ownerKey*/, ByteView request) {
    EndExchange();
    ++cs->misses;
    if (CS_ParseMessage(request).value().header.MsgType == CsMessageType::kKeepAlive) {
        OnKeepAliveTimeout();
    } else {
        VOS_Log(kMidCs, "======= CS RequestConfig timeout\r\n");
        cs->connected = false;
    }
    if (NODE_IsHomeProxy()) cs->agent.homeProxyTimedOut = true;
    return true;
}

}  // namespace

void CS_SendRequest(CsMessageType type) {
    const CsMessage request{{.MsgType = type, .RequestConfigTicks = cs->requestConfigTicks}, FormatBody(type) + '\0'};
    CTRANS_Request(kMidCs, 0, CS_EncodeMessage(request), cs->agentMode ? kAgentSchedule : kDirectSchedule,
                   {CS_SendCallback, CS_AckCallback, CS_TimeoutCallback});
}

}  // namespace orx
