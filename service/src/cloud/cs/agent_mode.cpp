// Agent mode: when requests are sent, and their way through the cloud host's HTTPS relay.
#include <utility>

#include "cloud/account.h"
#include "cloud/cs/control_block.h"
#include "cloud/httpc.h"
#include "cloud/httpc/response.h"
#include "common/node.h"
#include "overlay/dtct.h"
#include "overlay/qvrp.h"
#include "overlay/qvtp.h"

namespace orx {
namespace {

constexpr Seconds kMaxInFlight = 60;
constexpr Seconds kRelayTimeout = 12;
constexpr Seconds kHomeNodeRefreshPeriod = 15 * 60;
constexpr Seconds kRefreshPeriod = 30 * 60;
constexpr Seconds kHomeNodeKeepAlivePeriod = 30;
constexpr Seconds kKeepAlivePeriod = 90;
constexpr Seconds kSlowKeepAlivePeriod = 120;
constexpr uint32_t kMissesBeforeFanOut = 3;
constexpr size_t kAnswerLimit = 4096;

bool TakeRefreshDue() {
    const Seconds period = NODE_IsHomeProxy() ? kHomeNodeRefreshPeriod : kRefreshPeriod;
    const bool wanted = std::exchange(cs->refreshForced, false) || VOS_Seconds() - cs->refreshedAt >= period;
    if (NODE_IsHomeProxy()) return wanted;
    // A tunnel that works is left alone; one that does not may get a better configuration.
    if (DTCT_IsHomeNodeHeard()) return wanted && !QVTP_TrackedConnectionsSettled();
    return wanted || cs->agent.nextKeepAlive.has_value();
}

Seconds KeepAlivePeriod() {
    if (NODE_IsHomeProxy()) return kHomeNodeKeepAlivePeriod;
    const bool slow = GetAccountForm(SETTINGS_Get().account.name) == AccountForm::kWithAtDollar;
    return slow ? kSlowKeepAlivePeriod : kKeepAlivePeriod;
}

void SendKeepAliveIfDue() {
    AgentLink& link = cs->agent;
    if (link.nextKeepAlive && !HasReached(VOS_Seconds(), *link.nextKeepAlive)) return;
    if (!std::exchange(link.keepAliveForced, false)) {
        // A home node that accounts for this device's traffic speaks for it.
        const auto home = QVRP_FindDestination(REMOTE_NA_QVRP_ADDR);
        if (home && home->flags.accounting) return;
    }
    link.nextKeepAlive = VOS_Seconds() + KeepAlivePeriod();
    CS_SendRequest(CsMessageType::kKeepAlive);
}

void OnConfiguredTick() {
    if (!TakeRefreshDue()) return SendKeepAliveIfDue();
    cs->refreshedAt = VOS_Seconds();
    CS_RequestAgain();
}

bool TakeFanOutWanted(CsMessageType type) {
    const bool timedOut = std::exchange(cs->agent.homeProxyTimedOut, false);
    return cs->misses >= kMissesBeforeFanOut ||
           (type != CsMessageType::kKeepAlive && !NODE_IsConfigured() && !timedOut);
}

}  // namespace

void CS_OnAgentTick() {
    AgentLink& link = cs->agent;
    if (link.inFlight) {
        if (VOS_Seconds() - link.lastTickAt <= kMaxInFlight) return;
        VOS_Assert(kMidCs);
    }
    link.lastTickAt = VOS_Seconds();
    switch (cs->state) {
        case CsState::kIdle: cs->state = CsState::kRequesting; return CS_SendRequest(CsMessageType::kRequestConfig);
        case CsState::kRequesting: return CS_RequestAgain();
        case CsState::kConfigured: return OnConfiguredTick();
    }
}

bool CS_PostToRelay(const CsMessage& request) {
    const std::string baseUrl = HTTPC_GetCloudBaseUrl();
    if (baseUrl.empty()) return VOS_Assert(kMidCs);
    const RelayFacts facts{cs->server, LOCAL_QVRP_ADDR_UA, REMOTE_NA_QVRP_ADDR, DTCT_GetSilentHomeNodes(),
                           QVTP_ListSilentAdjacents()};
    HttpRequest post{.requester = kMidCs,
                     .requesterId = kCloudInfoRequestId,
                     .url = baseUrl + "/network_manage/cloud-info/",
                     .body = CS_FormatRelayRequest(request, facts),
                     .connectTimeout = kRelayTimeout,
                     .responseTimeout = kRelayTimeout};

    const size_t fanOut = TakeFanOutWanted(request.header.MsgType) ? HTTPC_CountListedServers(post.url) : 0;
    if (fanOut == 0 && HTTPC_Request(post)) cs->agent.inFlight = true;
    for (size_t server = 0; server < fanOut; ++server) {
        post.serverIndex = server;
        if (HTTPC_Request(post)) cs->agent.inFlight = true;
    }
    // Only direct mode opens it, and every exchange closes it.
    if (cs->direct.socket.IsOpen()) VOS_Assert(kMidCs);
    return true;
}

bool CS_OnCloudInfoResponse(std::string_view response) {
    const HttpStatus status = HTTPC_GetStatus(response);
    if (status.code != kHttpOk) return VOS_Assert(kMidCs, "%d:%s", status.code, status.reason.c_str());
    const std::string body = HTTPC_GetBody(response, kAnswerLimit).value_or("");
    const JsonValue json = JsonValue::Parse(body);
    const auto code = json["code"].Integer();
    if (!code) return VOS_Assert(kMidCs);
    if (*code != 0) {
        VOS_Log(kMidCs, "\r\n!!! [%s]", body.c_str());
        return true;
    }
    const auto answer = CS_ParseRelayAnswer(json["data"]);
    if (answer) CTRANS_RecvAck(kMidCs, CS_EncodeMessage(*answer));
    return answer.has_value();
}

}  // namespace orx
