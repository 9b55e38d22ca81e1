// QPROXY, the TCP proxy. On a device it takes the host's connections from the in-process stack; on the home node it
// opens them anew towards their targets. Between the two, each connection is one EEAP channel.
//
// Everything runs on the dispatcher unless a line says otherwise.
#pragma once

#include <cstdint>
#include <optional>

#include "capacity.h"
#include "platform/address.h"
#include "tunnel/eeap.h"
#include "vos/os_root.h"

namespace orx {

inline constexpr uint32_t kSessionSlots = kProxySessionCapacity + 100;

// The stack has one listener. It knows a session's connection by the port kFirstSessionPort + the session's index.
inline constexpr uint16_t kProxyPort = 1214;
inline constexpr uint16_t kFirstSessionPort = 10000;

// A connection as the host sees it, in host order.
struct ConnectionKey {
    platform::Ipv4Address sourceAddress = 0;
    platform::Ipv4Address destinationAddress = 0;
    uint16_t sourcePort = 0;
    uint16_t destinationPort = 0;
};

// Starts the stack and its listener on a node that has a UA address; elsewhere it only hands the system's DNS servers
// to QDNS. A repeat succeeds and changes nothing.
bool QPROXY_Start();

// For the end of a run: resets the host's connections whose streams are unfinished, so that no application waits on.
void QPROXY_ResetHostConnections();

// Live sessions of both sides. Any thread.
uint32_t QPROXY_CountSessions();

// What the home side has carried in this run. Any thread.
struct TargetTraffic {
    uint64_t fromTargetsBytes = 0;  // taken from the targets into channels
    uint64_t toTargetsBytes = 0;    // handed to the targets while this node is a home proxy
};
TargetTraffic QPROXY_GetTargetTraffic();

// For the adapter glue

std::optional<SessionIndex> QPROXY_FindSession(const ConnectionKey& key);
// The session for a SYN: the connection's own, or a new one if it has none or has ended. Nothing when all are in use.
std::optional<SessionIndex> QPROXY_OpenSession(const ConnectionKey& key);
// Nothing unless the index names a device's session.
std::optional<ConnectionKey> QPROXY_GetConnection(SessionIndex session);

// The stack has dealt with a packet of this session, or with its timer, and may have room for more.
void QPROXY_AfterStackInput(SessionIndex session);
void QPROXY_AfterStackTimer();

// Makes QPROXY the owner of EEAP's channels and of its own QTCP connections.
bool QPROXY_Init(int phase);
bool QPROXY_OnMessage(MsgPtr& message);

}  // namespace orx
