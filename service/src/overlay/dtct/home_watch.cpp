// The device's side: decides once a second whether to probe, and learns from the answers that the home node is there,
// how far away it is, and that it has restarted.
#include <atomic>

#include "common/keyed_set.h"
#include "common/node.h"
#include "common/settings.h"
#include "overlay/dtct.h"
#include "overlay/dtct/internal.h"
#include "overlay/eepp_frame.h"
#include "overlay/qvrp.h"
#include "overlay/qvtp.h"
#include "vos/cb_table.h"

namespace orx {
namespace {

constexpr uint32_t kControlBlockCapacity = 100;
constexpr Millis kTickMillis = 1000;

constexpr Seconds kCalmIntervalSeconds = 10;
constexpr Seconds kWorriedIntervalSeconds = 5;
constexpr Seconds kCompensateIntervalSeconds = 3;
constexpr uint32_t kFramesPerProbe = 1024;
// Each of the first answers from one run of the home node sets off the next probe, to time the paths quickly.
constexpr uint32_t kWarmUpProbes = 3;

constexpr Seconds kWorriedAfterSeconds = 30;
constexpr Seconds kSilentAfterSeconds = 60;
constexpr Seconds kLostAfterSeconds = 120;
constexpr size_t kMaxSilentHomeNodes = 16;

constexpr uint8_t kAlwaysSetOption = 0x80;

struct ProbeBlock : CbRecord {
    uint16_t nextSequence = 0;
    Seconds quietSince = VOS_Seconds();  // the last answer, or the last time that silence was acted on

    Seconds QuietFor() const { return VOS_Seconds() - quietSince; }
};

void DTCT_Tick(ProbeBlock& block);

struct Watch {
    CbTable<ProbeBlock, BlockClass::k64> blocks{kMidDtct, kControlBlockCapacity, "DTCT CB", DTCT_Tick};
    uint32_t lowerBytesPerSecond = 0;
    uint32_t upperBytesPerSecond = 0;

    // As the answers carry it. Kept apart from `homeStamp`, so that a restart which another module saw first is
    // still acted on here.
    uint32_t answeredStamp = 0;
    uint32_t warmUpProbes = 0;

    Seconds interval = kCalmIntervalSeconds;
    Seconds lastProbeAt = 0;
    uint32_t framesAtLastProbe = 0;
    KeyedSet<QvrpAddr, NoValue> silentHomeNodes;

    std::atomic<uint32_t> homeStamp = 0;
    std::atomic<bool> heard = false;
    std::atomic<uint64_t> roundTripMillis = 0;
    KeyedSet<uint16_t, Seconds> answerTimes;  // under the overlay lock
};

DtctHooks hooks;
PerRun<Watch> watch;

void DTCT_SendProbe(ProbeBlock& block) {
    const LatencyProbe request{
        .hopCount = 1,
        .controlBlock = static_cast<uint16_t>(block.index),
        .channelWindow = dtct::kChannelWindow,
        .sequence = block.nextSequence,
        .deviceKind = SETTINGS_Get().account.kind,
        .options = {.acceptsSplit = true, .wantsFixedRoute = true, .echoed = kAlwaysSetOption},
        .deviceStamp = NODE_SessionTimestamp(),
        .homeStamp = kProbeHasOptions,
        .lowerBytesPerSecond = watch->lowerBytesPerSecond,
        .upperBytesPerSecond = watch->upperBytesPerSecond,
        .firstHop = {.sentAtMicros = VOS_GetMicroseconds()},
    };
    block.nextSequence = static_cast<uint16_t>((block.nextSequence + 1) % kProbeSequenceCount);
    {
        // Once the numbers have wrapped, the answer from the last round must not pass for this probe's.
        const LockGuard guard(OverlayLock());
        watch->answerTimes.Erase(request.sequence);
    }
    const EeppRoute route{FRAME_CLASS::kLatencyProbe, LOCAL_QVRP_ADDR_UA, REMOTE_NA_QVRP_ADDR, true};
    if (!EEPP_SendMessageToDestination(route, EncodeLatencyProbe(request))) VOS_Assert(kMidDtct);
}

void NoteSilentHomeNode() {
    KeyedSet<QvrpAddr, NoValue>& silent = watch->silentHomeNodes;
    const QvrpAddr homeNode = REMOTE_NA_QVRP_ADDR;
    if (silent.Contains(homeNode)) return;
    if (silent.Size() >= kMaxSilentHomeNodes) silent.Erase(silent.begin()->key);
    if (silent.Put(homeNode) == nullptr) VOS_Assert(kMidDtct);
}

void ActOnSilenceBeforeContact(ProbeBlock& block) {
    if (block.QuietFor() < kSilentAfterSeconds || NODE_IsHomeProxy()) return;
    block.quietSince = VOS_Seconds();
    VOS_Log(kMidDtct, "connect to na fail: 60s[%u]\r\n", VOS_Ticks());
    NoteSilentHomeNode();
}

void ActOnSilenceAfterContact(ProbeBlock& block) {
    if (block.QuietFor() >= kLostAfterSeconds) {
        block.quietSince = VOS_Seconds();
        VOS_Log(kMidDtct, "lost connect to na: 120s[%u]\r\n", VOS_Ticks());
        if (hooks.reconnectConfigServer != nullptr) hooks.reconnectConfigServer();
    } else if (watch->heard && block.QuietFor() >= kSilentAfterSeconds) {
        watch->heard = false;
        QVRP_SetAccountingStarted();
        VOS_Assert(kMidDtct);
        QVTP_RequestReconnect();
        NoteSilentHomeNode();
    }
}

bool IsProbeDue(const UaTraffic& traffic, Seconds now) {
    return now - watch->lastProbeAt >= watch->interval ||
           traffic.frames - watch->framesAtLastProbe >= kFramesPerProbe ||
           (traffic.peerCompensates && now % kCompensateIntervalSeconds == 0);
}

void ChooseInterval(const ProbeBlock& block) {
    const std::optional<DestinationSnapshot> homeNode = QVRP_FindDestination(REMOTE_NA_QVRP_ADDR);
    if (homeNode && homeNode->reachable) {
        watch->interval = block.QuietFor() < kWorriedAfterSeconds ? kCalmIntervalSeconds : kWorriedIntervalSeconds;
    }
}

void DTCT_Tick(ProbeBlock& block) {
    if (watch->answeredStamp == 0) {
        ActOnSilenceBeforeContact(block);
    } else {
        const UaTraffic traffic = QVRP_GetUaTraffic();
        if (!IsProbeDue(traffic, VOS_Seconds())) return;
        watch->lastProbeAt = VOS_Seconds();
        watch->framesAtLastProbe = traffic.frames;
        if (block.QuietFor() >= kWorriedAfterSeconds) watch->interval = kWorriedIntervalSeconds;
        ActOnSilenceAfterContact(block);
        ChooseInterval(block);
    }
    if (!NODE_IsHomeProxy()) DTCT_SendProbe(block);
}

// True for the first of a probe's answers, which is the one that came by the fastest path.
bool NoteAnswerTime(uint16_t sequence) {
    const LockGuard guard(OverlayLock());
    const bool isFirst = !watch->answerTimes.Contains(sequence);
    if (watch->answerTimes.Put(sequence, VOS_Seconds()) == nullptr) VOS_Assert(kMidDtct);
    return isFirst;
}

void MeasureRoundTrip(QvrpAddr homeNode, const LatencyProbe& answer) {
    const unsigned long long now = VOS_GetMicroseconds();
    const unsigned long long sentAt = answer.firstHop.sentAtMicros;
    if (now < sentAt) {
        VOS_Log(kMidDtct, "UA to NA latency is strange, server restart detected. %lld, %lld",
                static_cast<long long>(now), static_cast<long long>(sentAt));
        return;
    }
    if (answer.homeStamp != watch->answeredStamp || !NoteAnswerTime(answer.sequence)) return;
    const unsigned long long millis = (now - sentAt) / 1000;
    VOS_Log(kMidDtct, "UA to NA latency is %llu.%03ds[%llu-%llu]:%d\r\n", millis / 1000,
            static_cast<int>(millis % 1000), now, sentAt, answer.sequence);
    QVRP_SetChannelWindow(homeNode, answer.channelWindow);
    watch->roundTripMillis = millis;
}

bool OnFirstContact(QvrpAddr homeNode, const LatencyProbe& answer) {
    if (hooks.startProxy != nullptr && !hooks.startProxy()) return VOS_Assert(kMidDtct, "[QPROXY_Start fail]");
    QVRP_SetChannelWindow(homeNode, answer.channelWindow);
    VOS_Log(kMidDtct, "UA recv new NA timestamp [%u]\r\n", answer.homeStamp);
    QVRP_ResetUaFrameCount();
    return true;
}

void OnHomeNodeRestart(QvrpAddr homeNode, uint32_t stamp) {
    if (hooks.flushDnsCache != nullptr) hooks.flushDnsCache();
    VOS_Log(kMidDtct, "UA recv new NA timestamp [%u], old timestampe [%u] %08x:%08x\r\n", stamp, watch->answeredStamp,
            homeNode, LOCAL_QVRP_ADDR_UA.load());
}

bool AdoptStamp(QvrpAddr homeNode, const LatencyProbe& answer) {
    if (watch->answeredStamp != 0) {
        OnHomeNodeRestart(homeNode, answer.homeStamp);
    } else if (!OnFirstContact(homeNode, answer)) {
        return false;
    }
    watch->answeredStamp = answer.homeStamp;
    watch->lastProbeAt = VOS_Seconds();
    watch->interval = kCalmIntervalSeconds;
    watch->warmUpProbes = 0;
    return true;
}

void ApplyAgreedOptions(QvrpAddr homeNode, const LatencyProbe& answer) {
    QVRP_SetDestinationFlags(homeNode, {.acceptsSplitPackets = answer.options.splitAgreed,
                                        .fixedRoute = answer.options.fixedRouteAgreed,
                                        .accounting = answer.options.accounting});
    if (answer.reportRequested && QVRP_FindDestination(homeNode)) QVRP_SetAccountingStarted();
}

}  // namespace

bool dtct::InitWatch(int phase) {
    if (phase == kPhaseCreate) watch.Create();
    return watch->blocks.Init(phase);
}

bool dtct::OnAnswer(AdjacentIndex adjacent, QvrpAddr homeNode, const LatencyProbe& answer) {
    // Meant for an earlier run of this device, or from the home node that it had before.
    if (answer.deviceStamp != NODE_SessionTimestamp() || homeNode != REMOTE_NA_QVRP_ADDR) return true;
    QVRP_RefreshDirectRoute(adjacent, homeNode);
    ProbeBlock* block = watch->blocks.Find(answer.controlBlock);
    if (block == nullptr || answer.homeStamp == 0) return VOS_Assert(kMidDtct);

    ApplyAgreedOptions(homeNode, answer);
    if (watch->answeredStamp != 0) MeasureRoundTrip(homeNode, answer);
    if (answer.homeStamp != watch->answeredStamp && !AdoptStamp(homeNode, answer)) return false;
    watch->homeStamp = answer.homeStamp;
    if (watch->warmUpProbes < kWarmUpProbes) {
        ++watch->warmUpProbes;
        DTCT_SendProbe(*block);
    }

    block->quietSince = VOS_Seconds();
    watch->heard = true;
    watch->silentHomeNodes.Erase(homeNode);
    return true;
}

void DTCT_SetHooks(const DtctHooks& newHooks) { hooks = newHooks; }

bool DTCT_Start() {
    VOS_Log(kMidDtct, "===START DTCT\r\n");
    if (LOCAL_QVRP_ADDR_UA == 0 || NODE_IsHomeProxy()) return true;
    ProbeBlock* block = watch->blocks.Create();
    return (block != nullptr && watch->blocks.StartTimer(*block, kTickMillis)) || VOS_Assert(kMidDtct);
}

void DTCT_SetBandwidthLimits(uint32_t lower, uint32_t upper) {
    watch->lowerBytesPerSecond = lower;
    watch->upperBytesPerSecond = upper;
}

void DTCT_OnHomeNodeChanged() { watch->interval = kWorriedIntervalSeconds; }

std::vector<QvrpAddr> DTCT_GetSilentHomeNodes() {
    std::vector<QvrpAddr> addresses;
    for (const auto& entry : watch->silentHomeNodes) addresses.push_back(entry.key);
    return addresses;
}

uint32_t DTCT_GetHomeNodeStamp() { return watch->homeStamp; }
void DTCT_SetHomeNodeStamp(uint32_t stamp) { watch->homeStamp = stamp; }
bool DTCT_IsHomeNodeHeard() { return watch->heard; }
uint64_t DTCT_GetRoundTripMillis() { return watch->roundTripMillis; }

std::optional<Seconds> DTCT_GetAnswerTime(uint16_t sequence) {
    if (!watch) return std::nullopt;
    const LockGuard guard(OverlayLock());
    const Seconds* answeredAt = watch->answerTimes.Find(sequence);
    return answeredAt != nullptr ? std::optional(*answeredAt) : std::nullopt;
}

}  // namespace orx
