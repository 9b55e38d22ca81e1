// QTCP: the TCP connections of QVTP, QPROXY, QSOCK and HTTPC, served by one worker thread under the contract of
// transport/owner.h.
//
// Connections are made on the dispatcher; no result means failure, after an assert line. The other calls may come
// from any thread, do no I/O, and answer false for a link that is not, or no longer, the caller's.
#pragma once

#include <cstdint>
#include <optional>

#include "transport/owner.h"
#include "vos/os_root.h"

namespace orx {

inline constexpr uint32_t kTcpConnectionCapacity = 3000;

// The worker starts in the last phase, which needs the installation's credentials, and ends with the teardown.
bool QTCP_Init(int phase);
bool QTCP_OnMessage(MsgPtr& message);

// Listens for QVTP on IPv4 and IPv6, for plain and TLS peers alike.
std::optional<TransportLink> QTCP_ListenSocket(AppId appId, uint16_t port);

// Adopts the socket of an accept message for the listener's owner. Nothing is reported until the connection ends.
std::optional<TransportLink> QTCP_AcceptSocket(AppId appId, TransportAccept accept);

enum class TcpConnectMode : uint8_t {
    kPlain,     // on an IPv6-only network the peer's address is mapped
    kTls,       // the same under TLS, to a node that presents the installation's node certificate
    kUnmapped,  // plain, and always to the IPv4 address. QPROXY's connections are never mapped
};

// Connects. QVTP's connections are made again after every failure until they are closed.
std::optional<TransportLink> QTCP_ClientSocket(MID owner, AppId appId, platform::Ipv4Address address, uint16_t port,
                                               TcpConnectMode mode = TcpConnectMode::kPlain);

// The owner has bytes to send.
bool QTCP_NotifySend(const TransportLink& link);

// Stops and restarts the delivery of received bytes. None is lost, and the peer's close waits behind them.
bool QTCP_PauseRecv(const TransportLink& link);
bool QTCP_ResumeRecv(const TransportLink& link);

// Resumes receiving and asks for a send round.
bool QTCP_EnableConnection(const TransportLink& link);

// Lets go of the connection: nothing more is pulled, delivered or reported. Bytes already pulled, those of a pull
// in progress included, still reach the peer before an orderly close, unless it takes none for two minutes.
bool QTCP_Close(const TransportLink& link);

// Lets go of a stream that was cut: the peer sees a reset.
bool QTCP_Abort(const TransportLink& link);

// Records in use, and sockets that are open, those still closing included.
uint32_t QTCP_CountConnections();
uint32_t QTCP_CountSockets();

}  // namespace orx
