// CS as a module: start-up, its timers and its messages.
#include "cloud/cs.h"

#include "cloud/cs/apply.h"
#include "cloud/cs/control_block.h"
#include "cloud/httpc.h"
#include "cloud/upnp/port_mapping.h"
#include "common/node.h"
#include "common/settings.h"
#include "transport/ctransaction.h"
#include "vos/os_message.h"

namespace orx {

PerRun<CS_CB> cs;

namespace {

constexpr uint32_t kTransactionCapacity = 32;
constexpr Seconds kRouteCheckPeriod = 120;

constexpr Millis TimerPeriod(CsState state) {
    switch (state) {
        case CsState::kRequesting: return 15000;
        case CsState::kConfigured: return 10000;
        case CsState::kIdle: break;
    }
    return 50;
}

void CS_OnTimer(int32_t /*group*/, TimerNo /*index*/, void* /*userData*/, void* /*parameter*/) {
    cs->agentMode ? CS_OnAgentTick() : CS_OnDirectTick();
}

bool StartClient() {
    const ServerList cloud = CS_GetServerLists().cloud;
    if (cloud.count == 0) return VOS_Assert(kMidCs);
    cs->server = cloud.entries[0];
    cs->agentMode = SETTINGS_Get().useCloudAgent;
    cs->timer = TIMER_Create(kMidCs, CS_OnTimer);
    if (cs->timer == TimerNo::kNone) return false;
    CS_ArmTimer();
    return true;
}

bool OnQcommEvent(const MSG& message) {
    const auto& event = message.Body<QCOMM_EVENT>();
    const ByteView data = message.DataBehind<QCOMM_EVENT>();
    return cs->direct.socket.Owns(event) ? CS_OnSocketEvent(event, data) : CS_OnSsdpEvent(event, data);
}

// Failures need no handling here: the comm transaction times out, or the next search starts over.
bool OnHttpResult(const HTTPC_RESULT& result) {
    if (result.outcome != HttpOutcome::kResponseStored) return true;
    const auto response = HTTPC_TakeResponse(result.responseId);
    if (!response) return VOS_Assert(kMidCs);
    if (result.requesterId == kCloudInfoRequestId) return CS_OnCloudInfoResponse(*response);
    CS_OnUpnpResponse(result.requesterId, *response);
    return true;
}

}  // namespace

void CS_ArmTimer() { TIMER_Start(cs->timer, TimerPeriod(cs->state), TimerMode::kPeriodic); }

void CS_RequestAgain() {
    cs->state = CsState::kIdle;
    CS_ArmTimer();
}

void CS_Reconnect() {
    cs->connected = false;
    CS_RequestAgain();
}

void CS_OnSecondTimer() {
    if (!HasRoles(LOCAL_QVRP_ADDR_UA) || !NODE_IsHomeProxy()) return;
    if (++cs->secondsSinceRouteCheck == kRouteCheckPeriod) {
        cs->secondsSinceRouteCheck = 0;
        if (!CS_AreNextHopsReachable()) cs->refreshForced = true;
    }
    CS_UpnpOnSecond();
}

CsStatus CS_GetStatus() { return {cs->connected, cs->configuredAt, CS_GetConfigSummary()}; }

bool CS_Init(int phase) {
    switch (phase) {
        case kPhaseCreate: cs.Create(); return CTRANS_Reserve(kTransactionCapacity);
        case kPhaseReserve: ++VOS_Config().relativeTimers; return true;
        case kPhaseTables: return CS_InitConfig() && CS_UpnpInit();
        case kPhaseControl: return StartClient();
        default: return true;
    }
}

bool CS_OnMessage(MsgPtr& message) {
    switch (message->FromMid) {
        case kMidQcomm: return OnQcommEvent(*message);
        case kMidHttpc: return OnHttpResult(message->Body<HTTPC_RESULT>());
        case kMidTimer: return true;
        default: return VOS_Assert(kMidCs);
    }
}

}  // namespace orx
