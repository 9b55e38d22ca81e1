// HTTPC's state, and what its two source files share. The one lock guards all of it; every function here is called
// with that lock held, on the dispatcher.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cloud/httpc.h"
#include "cloud/httpc/host_list.h"
#include "cloud/httpc/response.h"
#include "common/keyed_set.h"
#include "platform/clock.h"
#include "transport/owner.h"
#include "transport/qsock.h"
#include "vos/os_int.h"

namespace orx {

// One request, from its acceptance to its last result.
struct HttpExchange {
    MID requester = MAX_MID_NUM;
    uint32_t requesterId = 0;
    bool farewell = false;
    std::optional<size_t> hostListIndex{};
    Seconds connectTimeout = 0;
    Seconds responseTimeout = 0;
    std::string unsent{};  // the request, until the transport takes it
    std::string response{};
    bool started = false;  // the dispatcher has taken it up
};

// One connection to a server.
struct HTTPC_SESSION {
    uint32_t index = 0;
    platform::Endpoint server{};
    bool tls = false;
    std::optional<TransportLink> link{};       // plain
    std::optional<QsockSession> tlsSession{};  // secure
    std::optional<HttpExchange> exchange{};    // none while the connection is kept idle
    Seconds quietFor = 0;
    Seconds keepAliveTimeout = 0;
    uint32_t requests = 0;  // sent on this connection
};

struct HTTPC_RESPONSE {
    Seconds storedAt = 0;
    std::string text;
};

// A result that the message ring did not take. It is offered again each second, for as long as its response is kept.
struct UndeliveredResult {
    MID requester = MAX_MID_NUM;
    HTTPC_RESULT result;
    Seconds since = 0;
};
inline constexpr size_t kUndeliveredCapacity = 128;

struct HttpcState {
    LOCK_NO lock = LOCK_NO::kNone;
    HostList hosts;
    std::array<std::optional<HTTPC_SESSION>, 64> sessions;
    uint32_t cursor = 0;
    KeyedSet<uint32_t, HTTPC_RESPONSE> responses;
    uint32_t lastResponseId = 0;
    platform::Event farewellEnded;
    std::vector<UndeliveredResult> undelivered;  // oldest first; reserved at start-up
};
extern PerRun<HttpcState> httpc;

// Null for a free slot or an index out of range.
HTTPC_SESSION* HTTPC_FindSession(uint32_t index);

// Each of these may free the session.

// Connects for the session's new request, or sends it on the kept connection.
void HTTPC_Start(HTTPC_SESSION& session);
void HTTPC_OnTick(HTTPC_SESSION& session);
// Offers the undelivered results again, in their order, and gives up on those older than `lifetime`.
void HTTPC_DeliverResults(Seconds lifetime);
bool HTTPC_OnQtcpEvent(const MSG& message);
bool HTTPC_OnQsockEvent(const MSG& message);

// QTCP's pull. It runs on QTCP's worker and takes the lock itself.
std::optional<size_t> HTTPC_PullRequest(const TransportLink& link, MutableBytes buffer);

}  // namespace orx
