// HTTPC as other modules and threads meet it: accepting requests, handing out responses, the module's entries.
#include "cloud/httpc.h"

#include <algorithm>
#include <utility>

#include "cloud/httpc/request.h"
#include "cloud/httpc/session.h"
#include "cloud/text.h"
#include "common/settings.h"
#include "platform/socket.h"
#include "vos/os_message.h"
#include "vos/os_timer.h"

namespace orx {

PerRun<HttpcState> httpc;

namespace {

constexpr Seconds kResponseLifetime = 30;

// The body of HTTPC's message to itself, which moves a new request to the dispatcher.
struct StartRequest {
    uint32_t session = 0;
};

std::optional<platform::Endpoint> ResolveServer(const HttpUrl& url) {
    if (const auto address = ParseDottedAddress(url.host)) return platform::Endpoint::Ipv4(*address, url.port);
    const platform::Resolution resolution = platform::Resolve(std::string(url.host), platform::Family::kIpv4);
    if (resolution.endpoint) return platform::Endpoint::Ipv4(resolution.endpoint->ipv4, url.port);
    VOS_Log(kMidHttpc, "getaddrinfo error:%d\n", resolution.error);
    return std::nullopt;
}

std::optional<size_t> ChooseListedServer(const HttpRequest& request, const HttpUrl& url) {
    if (!httpc->hosts.Serves(url)) return std::nullopt;
    const size_t index = request.serverIndex.value_or(httpc->hosts.Current());
    return index < httpc->hosts.Count() ? index : 0;
}

// A secure one only: a plain session can be idle too, when the message that was to start it was refused.
HTTPC_SESSION* FindKeptSession(const platform::Endpoint& server) {
    for (auto& session : httpc->sessions) {
        if (session && session->tls && !session->exchange && session->server == server) return &*session;
    }
    return nullptr;
}

HTTPC_SESSION* AllocSession(const platform::Endpoint& server, bool tls) {
    for (size_t tries = 0; tries < httpc->sessions.size(); ++tries) {
        const uint32_t index = httpc->cursor++ % httpc->sessions.size();
        if (httpc->sessions[index]) continue;
        return &httpc->sessions[index].emplace(HTTPC_SESSION{.index = index, .server = server, .tls = tls});
    }
    return nullptr;
}

bool Enqueue(HttpExchange exchange, const platform::Endpoint& server, bool tls) {
    const LockGuard guard(httpc->lock);
    HTTPC_SESSION* session = tls ? FindKeptSession(server) : nullptr;
    if (session == nullptr) session = AllocSession(server, tls);
    if (session == nullptr) return VOS_Assert(kMidHttpc);

    // A session left without a request is idle, and the tick clears it away.
    if (!MSG_Post(kMidHttpc, kMidHttpc, kDefaultMessageType, StartRequest{session->index})) return false;
    session->exchange = std::move(exchange);
    session->quietFor = 0;
    return true;
}

bool HTTPC_OnAction(const MSG& message) {
    if (HTTPC_SESSION* session = HTTPC_FindSession(message.Body<StartRequest>().session)) HTTPC_Start(*session);
    return true;
}

void HTTPC_OnSecondTimer() {
    const LockGuard guard(httpc->lock);
    HTTPC_DeliverResults(kResponseLifetime);
    for (auto& session : httpc->sessions) {
        if (session) HTTPC_OnTick(*session);
    }
    httpc->responses.EraseIf([](uint32_t, const HTTPC_RESPONSE& response) {
        return VOS_Seconds() - response.storedAt >= kResponseLifetime;
    });
}

bool IsFarewellPending() {
    const LockGuard guard(httpc->lock);
    return std::ranges::any_of(httpc->sessions, [](const std::optional<HTTPC_SESSION>& session) {
        return session && session->exchange && session->exchange->farewell;
    });
}

}  // namespace

std::string HTTPC_GetCloudBaseUrl() {
    return httpc->hosts.Name().empty() ? "" : Format("https://%s", httpc->hosts.Name().c_str());
}

size_t HTTPC_CountListedServers(std::string_view url) {
    const auto parts = HTTPC_ParseUrl(url);
    return parts && httpc->hosts.Serves(*parts) ? httpc->hosts.Count() : 0;
}

bool HTTPC_Request(const HttpRequest& request) {
    const auto url = HTTPC_ParseUrl(request.url);
    if (!url || request.headers.size() >= kHeaderBlockLimit) return VOS_Assert(kMidHttpc);
    const auto listed = ChooseListedServer(request, *url);
    const auto server = listed ? httpc->hosts[*listed] : ResolveServer(*url);
    if (!server) return false;

    const HostSettings settings = SETTINGS_Get();
    const std::string userAgent = HTTPC_FormatUserAgent(settings.appName, settings.account.name);
    return Enqueue({.requester = request.requester,
                    .requesterId = request.requesterId,
                    .farewell = request.farewell,
                    .hostListIndex = listed,
                    .connectTimeout = request.connectTimeout,
                    .responseTimeout = request.responseTimeout,
                    .unsent = HTTPC_FormatRequest(request, *url, userAgent)},
                   *server, url->tls);
}

std::optional<std::string> HTTPC_TakeResponse(uint32_t responseId) {
    const LockGuard guard(httpc->lock);
    HTTPC_RESPONSE* response = httpc->responses.Find(responseId);
    if (response == nullptr) return std::nullopt;
    std::string text = std::move(response->text);
    httpc->responses.Erase(responseId);
    return text;
}

bool HTTPC_WaitForFarewells(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (IsFarewellPending()) {
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left.count() <= 0) return false;
        httpc->farewellEnded.WaitFor(left);
    }
    return true;
}

bool HTTPC_Init(int phase) {
    switch (phase) {
        case kPhaseCreate: httpc.Create(); return true;
        case kPhaseTables:
            httpc->undelivered.reserve(kUndeliveredCapacity);
            httpc->lock = INT_CreateLock();
            return httpc->lock != LOCK_NO::kNone;
        case kPhaseModules:
            TRANSPORT_SetOwner(kMidHttpc, {.pull = HTTPC_PullRequest});
            httpc->hosts.AddHostRoute();
            return TIMER_AddSecondTimer(kMidHttpc, HTTPC_OnSecondTimer);
        default: return true;
    }
}

bool HTTPC_OnMessage(MsgPtr& message) {
    const LockGuard guard(httpc->lock);
    switch (message->FromMid) {
        case kMidQtcp: return HTTPC_OnQtcpEvent(*message);
        case kMidQsock: return HTTPC_OnQsockEvent(*message);
        case kMidHttpc: return HTTPC_OnAction(*message);
        case kMidTimer: return true;
        default: return VOS_Assert(kMidHttpc);
    }
}

}  // namespace orx
