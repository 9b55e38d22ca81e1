// The client's state, and what its source files share. All of it is for the dispatcher; other threads read the atomics.
//
// A timer drives the client from kIdle through kRequesting to kConfigured, where it sends KeepAlives and now and then
// goes back for the configuration. In direct mode each request gets a socket of its own; in agent mode it is posted to
// the HTTPS relay.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "cloud/cs/message.h"
#include "cloud/cs/server_lists.h"
#include "cloud/cs/socket.h"
#include "vos/os_root.h"
#include "vos/os_timer.h"

namespace orx {

enum class CsState : uint8_t { kIdle, kRequesting, kConfigured };

struct DirectLink {
    CsSocket socket{CsSocket::Purpose::kServer};
    uint16_t portOffset = 0;        // a failure moves on to the next of eight ports
    uint32_t readyEventsDue = 0;    // before the socket can send
    std::vector<uint8_t> received;  // of an answer over TCP
};

struct AgentLink {
    bool inFlight = false;
    Seconds lastTickAt = 0;
    bool homeProxyTimedOut = false;
    bool keepAliveForced = false;
    std::optional<Seconds> nextKeepAlive;
};

struct CS_CB {
    bool agentMode = true;
    CS_SERVER server;  // the first of the cloud list
    TimerNo timer = TimerNo::kNone;
    CsState state = CsState::kIdle;
    DirectLink direct;
    AgentLink agent;

    uint32_t requestConfigTicks = 0;  // the server's stamp on the applied configuration
    uint32_t misses = 0;              // requests in a row that timed out
    Seconds refreshedAt = 0;          // when the configuration was last accepted or asked for again
    bool refreshForced = false;
    uint32_t secondsSinceRouteCheck = 0;

    std::atomic<bool> connected = false;
    std::atomic<Seconds> configuredAt = 0;
};
extern PerRun<CS_CB> cs;

// Restarts the timer with the period of the present state.
void CS_ArmTimer();
// Goes back to kIdle, so that the next tick asks for the configuration.
void CS_RequestAgain();

// Registered by the first configuration.
void CS_OnSecondTimer();

// Starts the request's comm transaction. The timer recovers from a failure.
void CS_SendRequest(CsMessageType type);

// Direct mode
void CS_OnDirectTick();
bool CS_OnSocketEvent(const QCOMM_EVENT& event, ByteView data);

// Agent mode
inline constexpr uint32_t kCloudInfoRequestId = 0;
void CS_OnAgentTick();
bool CS_PostToRelay(const CsMessage& request);
bool CS_OnCloudInfoResponse(std::string_view response);

}  // namespace orx
