#include "cloud/devmon.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "cloud/account.h"
#include "cloud/cs.h"
#include "cloud/devmon/pass.h"
#include "cloud/devmon/report.h"
#include "cloud/httpc.h"
#include "cloud/json.h"
#include "cloud/nalocalaccessswitch.h"
#include "cloud/text.h"
#include "common/installation.h"
#include "common/node.h"
#include "common/up_req.h"
#include "overlay/dtct.h"
#include "platform/clock.h"
#include "vos/os_message.h"
#include "vos/os_task.h"
#include "vos/os_timer.h"

namespace orx {
namespace {

constexpr std::chrono::milliseconds kPassPeriod{3000};
constexpr Seconds kHeldBackReportInterval = 15;
constexpr Seconds kHomeProxyReportInterval = 20;
constexpr Seconds kMaxReportOutstanding = 60;
constexpr Seconds kDisconnectionReportedFor = 60;
constexpr Seconds kPermissionPeriod = 7200;
constexpr Seconds kHomeProxyPermissionPeriod = 1800;

enum class RequestId : uint32_t { kReport = 0, kPermission = 2, kOffline = 3 };

struct State {
    std::string baseUrl;
    platform::Event wake;
    std::atomic<bool> running = true;
    std::atomic<bool> reportOutstanding = false;
    std::atomic<bool> permissionFetched = false;
    std::atomic<bool> permissionInFlight = false;
    std::atomic<bool> permissionChanged = false;

    // The thread's own.
    Seconds reportInterval = 0;
    std::optional<Seconds> reportedAt;
    OverlayTotals reportedTotals;
    Seconds permissionRefreshedAt = 0;
};
PerRun<State> state;

constexpr Seconds ReportInterval(AccountForm form) {
    switch (form) {
        case AccountForm::kWithAt: return 20;
        case AccountForm::kWithAtDollar: return 50;
        case AccountForm::kPlain: break;
    }
    return 30;
}

bool Post(RequestId id, const std::string& url, const std::string& body) {
    return HTTPC_Request({.requester = kMidDevMon,
                          .requesterId = static_cast<uint32_t>(id),
                          .url = url,
                          .body = body,
                          .farewell = id == RequestId::kOffline});
}

DeviceState GatherDeviceState() {
    const CsStatus client = CS_GetStatus();
    const OverlayTotals totals = QVTP_GetTotals();
    const OverlayTotals before = std::exchange(state->reportedTotals, totals);
    return {.sessionId = NODE_SessionTimestamp(),
            .address = NODE_OwnAddress(),
            .connected = client.connected || VOS_Seconds() - client.configuredAt >= kDisconnectionReportedFor,
            .healthy = DTCT_IsHomeNodeHeard() || MSG_CountQueued() < MSG_RingCapacity() / 2,
            .uptime = VOS_Seconds(),
            .configSummary = client.summary,
            .census = QVRP_GetUaCensus(),
            .homeRoundTripMillis = DTCT_GetRoundTripMillis(),
            .connections = QVTP_ListConnections(kMaxReportedConnections),
            .totals = totals,
            .sinceLastReport = {totals.receivedBytes - before.receivedBytes, totals.sentBytes - before.sentBytes},
            .uaTraffic = QVRP_DumpTrafficCounters()};
}

bool IsReportDue() {
    if (!state->reportedAt) return true;
    const Seconds age = VOS_Seconds() - *state->reportedAt;
    return age >= state->reportInterval && (!state->reportOutstanding || age >= kMaxReportOutstanding);
}

// Then the home node reports this device's traffic, and the device must not count it a second time.
bool IsAccountedByHomeNode() {
    if (!NODE_IsConfigured() || !HasRoles(LOCAL_QVRP_ADDR_UA) || NODE_IsHomeProxy()) return false;
    const auto home = QVRP_FindDestination(REMOTE_NA_QVRP_ADDR);
    return home && home->flags.accounting;
}

void Report() {
    const bool accounted = IsAccountedByHomeNode();
    if (accounted && !QVRP_TakeAccountingStarted() && QVRP_GetUaCensus().ua_num == 0) {
        state->reportInterval = kHeldBackReportInterval;
        return;
    }
    DeviceState device = GatherDeviceState();
    if (accounted) device.sinceLastReport = {};
    state->reportedAt = VOS_Seconds();
    // Raised first, because the answer may be there before the request returns.
    state->reportOutstanding = true;
    if (!Post(RequestId::kReport, state->baseUrl + "/network_manage/up_info/",
              DEV_MON_BuildReport(SETTINGS_Get(), device))) {
        state->reportOutstanding = false;
    }
}

void RequestPermission() {
    const std::string body = JsonWriter().Text("deviceid", SETTINGS_Get().account.name).Print();
    bool posted = false;
    state->permissionInFlight = true;
    VOS_SurviveOutOfMemory(kMidDevMon,
                           [&] { posted = Post(RequestId::kPermission, INSTALLATION_Get().permissionUrl, body); });
    if (!posted) state->permissionInFlight = false;
    VOS_Log(kMidDevMon, "[na_local_access] send http request:%s", body.c_str());
    NA_LOCAL_ACCESS_RefreshSubnets();
}

bool IsPermissionDue() {
    Seconds period = kPermissionPeriod;
    if (LOCAL_QVRP_ADDR_NA == kHomeProxyAddress) {
        period = kHomeProxyPermissionPeriod;
        state->reportInterval = std::min(state->reportInterval, kHomeProxyReportInterval);
    }
    if (state->permissionFetched && VOS_Seconds() - state->permissionRefreshedAt >= period) {
        state->permissionRefreshedAt = VOS_Seconds();
        state->permissionFetched = false;
    }
    return !Contains(SETTINGS_Get().account.name, "$") && !state->permissionInFlight && !state->permissionFetched;
}

void DEV_MON_Task() {
    VOS_Log(kMidDevMon, "Start DEV_MON_Task:%d\n", 0);
    while (true) {
        state->wake.WaitFor(kPassPeriod);
        if (!state->running) return;
        VOS_SurviveOutOfMemory(kMidDevMon, DEV_MON_RunPass);
    }
}

void DEV_MON_OnSecondTimer() {
    const OverlayTotals totals = QVTP_GetTotals();
    const std::string text =
        Format("%lld,%lld", static_cast<long long>(totals.receivedBytes), static_cast<long long>(totals.sentBytes));
    UP_REQ_Notify(StatusKind::kTunTraffic, text.c_str());
}

void Obey(const ReportAnswer& answer) {
    for (const auto& [node, mark] : answer.uploadsWanted) QVRP_RequestUpload(node, mark);
    if (answer.command == "ConfigChanged") {
        // Left to the thread: resolving the permission service's name may need the tunnel, and so the dispatcher.
        state->permissionChanged = true;
        state->wake.Set();
    } else if (!answer.command.empty()) {
        UP_REQ_Notify(StatusKind::kText, answer.command.c_str());
    }
}

void DEV_MON_OnReportAnswer(RequestId id, std::string_view response) {
    if (id == RequestId::kPermission && NA_LOCAL_ACCESS_HandleResponse(response)) state->permissionFetched = true;
    if (id != RequestId::kReport) return;
    if (const auto answer = DEV_MON_ParseReportAnswer(response)) Obey(*answer);
}

bool OnHttpResult(const HTTPC_RESULT& result) {
    const auto id = static_cast<RequestId>(result.requesterId);
    if (result.outcome == HttpOutcome::kResponseStored) {
        if (const auto response = HTTPC_TakeResponse(result.responseId)) DEV_MON_OnReportAnswer(id, *response);
    }
    if (id == RequestId::kPermission) state->permissionInFlight = false;
    if (id == RequestId::kReport) state->reportOutstanding = false;
    return true;
}

bool PrepareReports() {
    state->baseUrl = HTTPC_GetCloudBaseUrl();
    if (state->baseUrl.empty()) return VOS_Assert(kMidDevMon);
    state->reportInterval = ReportInterval(GetAccountForm(SETTINGS_Get().account.name));
    return TIMER_AddSecondTimer(kMidDevMon, DEV_MON_OnSecondTimer);
}

}  // namespace

void DEV_MON_RunPass() {
    if (IsReportDue()) Report();
    // A change is asked for until its answer has come, like the first permission.
    const bool changed = state->permissionChanged.exchange(false);
    if (changed) state->permissionFetched = false;
    if (changed || (NODE_IsConfigured() && IsPermissionDue())) RequestPermission();
}

void DEV_MON_PostOfflineReport() {
    JsonWriter json;
    json.Text("username", SETTINGS_Get().account.name).Number("session_id", NODE_SessionTimestamp());
    Post(RequestId::kOffline, Format("%s/network_manage/offline/", state->baseUrl.c_str()), json.Print());
}

void DEV_MON_Stop() {
    state->running = false;
    state->wake.Set();
}

bool DEV_MON_Init(int phase) {
    switch (phase) {
        case kPhaseCreate: state.Create(); return true;
        case kPhaseTables: return NA_LOCAL_ACCESS_Init();
        case kPhaseLateModules: return PrepareReports();
        case kPhaseThreads: return TASK_StartThread(DEV_MON_Task, DEV_MON_Stop);
        default: return true;
    }
}

bool DEV_MON_OnMessage(MsgPtr& message) {
    switch (message->FromMid) {
        case kMidHttpc: return OnHttpResult(message->Body<HTTPC_RESULT>());
        case kMidTimer: return true;
        default: return VOS_Assert(kMidDevMon);
    }
}

}  // namespace orx
