#include "harness/wires.h"

#include <array>

#include "overlay/qvtp/frame_parser.h"
#include "transport/qsock.h"
#include "transport/qtcp_event.h"
#include "transport/qudt_event.h"
#include "vos/os_message.h"

namespace orx::fuzz {

std::deque<Wire> wires;

namespace {

using platform::Endpoint;
using Kind = Wire::Kind;
using State = Wire::State;

Wire& Add(MID transport, MID owner, AppId appId, Kind kind, Endpoint peer = {}) {
    const auto index = static_cast<uint32_t>(wires.size());
    return wires.emplace_back(Wire{.link = {transport, owner, appId, index, 1},
                                   .kind = kind,
                                   .state = kind == Kind::kStream ? State::kConnecting : State::kUp,
                                   .peer = peer});
}

TransportLink AddClient(MID transport, MID owner, AppId appId) {
    Wire& wire = Add(transport, owner, appId, Kind::kStream);
    wire.reconnects = owner == kMidQvtp;
    return wire.link;
}

TransportLink AddAccepted(MID transport, AppId appId) {
    Wire& wire = Add(transport, kMidQvtp, appId, Kind::kStream);
    wire.state = State::kUp;
    return wire.link;
}

template <class T>
bool Set(uint32_t index, T Wire::*field, T value) {
    wires.at(index).*field = value;
    return true;
}

bool Close(uint32_t index) { return Set(index, &Wire::state, State::kEnded); }

void Post(const Wire& wire, QcommEvent event, const Endpoint& peer, ByteView data = {}) {
    const TransportLink& link = wire.link;
    MSG_Post(kMidQcomm, link.owner, kDefaultMessageType,
             QCOMM_EVENT{{link.index, link.serial}, link.appId, link.owner, event, peer}, data);
}

void Post(const Wire& wire, QsockEvent event, ByteView data = {}) {
    const TransportLink& link = wire.link;
    MSG_Post(kMidQsock, link.owner, kDefaultMessageType, QSOCK_EVENT{event, link.appId, {link.index, link.serial}},
             data);
}

bool Record(uint32_t index, const Endpoint& to, ByteView data) {
    return Set(index, &Wire::peer, to) && Set(index, &Wire::lastSent, test::Copy(data));
}

// Returns how much was taken, and nothing when the owner refuses the stream.
std::optional<size_t> Offer(const Wire& wire, ByteView chunk) {
    if (wire.link.transport == kMidQcomm) {
        Post(wire, QcommEvent::kData, wire.peer, chunk);
    } else if (wire.link.transport == kMidQsock) {
        Post(wire, QsockEvent::kData, chunk);
    } else if (const auto onData = TRANSPORT_GetOwner(wire.link.owner).onData) {
        return onData(wire.link, chunk);
    } else {
        MSG_Post(wire.link.transport, wire.link.owner, kTransportDataType, wire.link, chunk);
    }
    return chunk.size();
}

bool MoveInward(Wire& wire) {
    if (wire.state != State::kUp || wire.paused || wire.unread.empty()) return false;
    const size_t size =
        std::min(wire.unread.size(), wire.link.owner == kMidQvtp ? kFrameChunkBytes : kSegmentChunkBytes);
    const std::optional<size_t> taken = Offer(wire, test::Slice(wire.unread, 0, size));
    if (!taken) {
        wire.End(true);
        return true;
    }
    wire.unread.erase(wire.unread.begin(), wire.unread.begin() + static_cast<ptrdiff_t>(*taken));
    if (*taken < size) wire.paused = true;
    return true;
}

bool MoveOutward(Wire& wire) {
    if (wire.state != State::kUp || wire.stalled || !wire.wantsToSend) return false;
    std::array<uint8_t, kPullBufferBytes> buffer;
    wire.wantsToSend = false;
    const std::optional<size_t> size = TRANSPORT_GetOwner(wire.link.owner).pull(wire.link, buffer);
    if (!size) wire.End(false);
    if (size.value_or(0) == 0) return true;

    wire.wantsToSend = true;
    wire.lastSent.assign(buffer.data(), buffer.data() + *size);
    if (wire.link.owner == kMidQvtp) {
        // Whatever came in, no frame may go out that would make the next node end the link.
        if (!qvtp::IsWholeFrame(wire.lastSent)) __builtin_trap();
        wire.lastFrames[ReadFrameHeader(wire.lastSent).frameClass] = wire.lastSent;
    }
    return true;
}

}  // namespace

void Wire::Connect() {
    if (kind == Kind::kListener) {
        MSG_Post(link.transport, link.owner, kTransportAcceptType, TransportAccept{.listener = link});
    } else if (state == State::kConnecting) {
        state = State::kUp;
        if (link.transport == kMidQcomm) {
            Post(*this, QcommEvent::kReady, peer);
        } else if (link.transport == kMidQsock) {
            Post(*this, QsockEvent::kTlsUp);
        } else {
            TRANSPORT_ReportStatus(link, TransportStatus::kConnected);
        }
    }
    Settle();
}

void Wire::Deliver(ByteView bytes) {
    if (state == State::kConnecting) Connect();
    unread.insert(unread.end(), bytes.begin(), bytes.end());
    Settle();
}

void Wire::DeliverDatagram(const Endpoint& from, ByteView datagram) const {
    if (link.transport == kMidQcomm) {
        Post(*this, QcommEvent::kData, from, datagram.first(std::min(datagram.size(), kQcommReceiveBytes)));
    } else if (link.transport == kMidQudt && state == State::kUp) {
        TRANSPORT_GetOwner(link.owner).onDatagram(link, test::Copy(datagram));
    }
    Settle();
}

void Wire::End(bool orderly) {
    if (state == State::kEnded) return;
    state = reconnects ? State::kConnecting : State::kEnded;
    unread.clear();
    if (link.transport == kMidQcomm) {
        Post(*this, orderly ? QcommEvent::kReceiveFailed : QcommEvent::kSendFailed, peer);
    } else if (link.transport == kMidQsock) {
        Post(*this, orderly ? QsockEvent::kClosed : QsockEvent::kTransportFailed);
    } else {
        TRANSPORT_ReportStatus(link, orderly ? TransportStatus::kClosed : TransportStatus::kFailed);
    }
}

void Settle() {
    for (bool moved = true; moved;) {
        VOS_RunPass();
        moved = false;
        // By index, as an owner may open more.
        for (size_t index = 0; index < wires.size(); ++index) {
            moved |= MoveInward(wires[index]);
            moved |= MoveOutward(wires[index]);
        }
        moved |= MSG_CountQueued() > 0;
    }
}

}  // namespace orx::fuzz

namespace orx {

using namespace fuzz;

bool QTCP_Init(int /*phase*/) { return true; }
bool QTCP_OnMessage(MsgPtr& /*message*/) { return true; }
std::optional<TransportLink> QTCP_ListenSocket(AppId appId, uint16_t /*port*/) {
    return Add(kMidQtcp, kMidQvtp, appId, Kind::kListener).link;
}
std::optional<TransportLink> QTCP_AcceptSocket(AppId appId, TransportAccept /*accept*/) {
    return AddAccepted(kMidQtcp, appId);
}
std::optional<TransportLink> QTCP_ClientSocket(MID owner, AppId appId, platform::Ipv4Address /*address*/,
                                               uint16_t /*port*/, TcpConnectMode /*mode*/) {
    return AddClient(kMidQtcp, owner, appId);
}
bool QTCP_NotifySend(const TransportLink& link) { return Set(link.index, &Wire::wantsToSend, true); }
bool QTCP_PauseRecv(const TransportLink& link) { return Set(link.index, &Wire::paused, true); }
bool QTCP_ResumeRecv(const TransportLink& link) { return Set(link.index, &Wire::paused, false); }
bool QTCP_EnableConnection(const TransportLink& link) { return QTCP_ResumeRecv(link) && QTCP_NotifySend(link); }
bool QTCP_Close(const TransportLink& link) { return Close(link.index); }
bool QTCP_Abort(const TransportLink& link) { return Close(link.index); }

std::optional<TransportLink> QUDT_ListenSocket(AppId appId, uint16_t /*port*/) {
    return Add(kMidQudt, kMidQvtp, appId, Kind::kListener).link;
}
std::optional<TransportLink> QUDT_AcceptSocket(AppId appId, TransportAccept /*accept*/) {
    return AddAccepted(kMidQudt, appId);
}
std::optional<TransportLink> QUDT_ClientSocket(AppId appId, platform::Ipv4Address /*address*/, uint16_t /*port*/,
                                               bool /*useTls*/) {
    return AddClient(kMidQudt, kMidQvtp, appId);
}
std::optional<TransportLink> QUDT_NATT_ClientSocket(AppId appId, platform::Ipv4Address /*address*/, uint16_t /*port*/,
                                                    const platform::Ipv6Address& /*ipv6Address*/,
                                                    platform::Socket /*punched*/, NattTag tag) {
    NATT_PostConnected(tag);
    return Add(kMidQudt, kMidQvtp, appId, Kind::kStream).link;
}
bool QUDT_NotifySend(const TransportLink& link) { return Set(link.index, &Wire::wantsToSend, true); }
bool QUDT_SetDatagramMode(const TransportLink& /*link*/) { return true; }
bool QUDT_Close(const TransportLink& link) { return Close(link.index); }

std::optional<QcommSlot> QCOMM_OpenSocket(platform::SocketKind kind, uint32_t ownerKey, MID owner,
                                          platform::Ipv4Address peerAddress, uint16_t peerPort) {
    const Wire& wire =
        Add(kMidQcomm, owner, ownerKey, kind == platform::SocketKind::kStream ? Kind::kStream : Kind::kDatagram,
            Endpoint::Ipv4(peerAddress, peerPort));
    Post(wire, QcommEvent::kReady, wire.peer);
    return QcommSlot{wire.link.index, wire.link.serial};
}
bool QCOMM_SendTo(QcommSlot id, platform::Ipv4Address address, uint16_t port, ByteView data) {
    return Record(id.index, Endpoint::Ipv4(address, port), data);
}
bool QCOMM_SendToIpv6(QcommSlot id, const platform::Ipv6Address& address, uint16_t port, ByteView data) {
    return Record(id.index, {.family = platform::Family::kIpv6, .port = port, .ipv6 = address}, data);
}
bool QCOMM_IsOpen(QcommSlot id) { return id.index < wires.size() && wires[id.index].state != State::kEnded; }
bool QCOMM_SetMulticastInterface(QcommSlot /*id*/, platform::Ipv4Address /*localAddress*/) { return true; }
bool QCOMM_CloseSocket(MID /*owner*/, uint32_t /*ownerKey*/, QcommSlot id) { return Close(id.index); }
platform::Socket QCOMM_TakeSocket(MID /*owner*/, uint32_t /*ownerKey*/, QcommSlot id) {
    Close(id.index);
    return platform::Socket::Open(platform::Family::kIpv4, platform::SocketKind::kDatagram);
}

std::optional<QsockSession> QSOCK_Open(uint32_t ownerKey, platform::Ipv4Address /*address*/, uint16_t /*port*/) {
    const TransportLink link = AddClient(kMidQsock, kMidHttpc, ownerKey);
    return QsockSession{link.index, link.serial};
}
bool QSOCK_Send(QsockSession id, ByteView data) { return Record(id.index, {}, data); }
bool QSOCK_Close(QsockSession id, uint32_t /*ownerKey*/) { return Close(id.index); }

}  // namespace orx
