// QCOMM as its owners see it: the slots, their keys, their lifetime and their close.
#include <algorithm>
#include <thread>

#include "capacity.h"
#include "common/keyed_set.h"
#include "transport/ipv6helper.h"
#include "transport/qcomm/slot.h"
#include "vos/os_message.h"
#include "vos/os_task.h"

namespace orx {
namespace {

using platform::Endpoint;
using platform::Family;
using platform::Socket;
using platform::SocketKind;
using qcomm::QCOMM_CB;
using qcomm::SlotPtr;

constexpr Millis kLifetimeMillis = 30'000;
constexpr Millis kCloseCheckMillis = 1000;
constexpr Millis kCloseDelayMillis = 3000;
constexpr unsigned kWorkersPerProcessor = 2;
constexpr unsigned kMaxWorkers = 32;

struct SlotKey {
    uint32_t ownerKey;
    uint16_t owner;
    uint16_t isIpv6;
};

void QCOMM_OnSocketTimer(QCOMM_CB& slot);

struct State {
    ~State() {
        if (!io) return;
        table.ForEach([](QCOMM_CB& slot) { slot.socket->Close(); });
        io->Drain();
    }

    std::unique_ptr<qcomm::SlotIo> io;  // before the table: its port outlives the sockets
    CbTable<QCOMM_CB, BlockClass::k256> table{kMidQcomm, kQcommCapacity, "QCOMM CB", QCOMM_OnSocketTimer};
    KeyedSet<SlotKey, uint32_t> keys;
};
PerRun<State> state;

bool CreatePort() {
    std::unique_ptr<platform::CompletionPort> port = platform::CompletionPort::Create();
    if (!port) return VOS_Assert(kMidQcomm);
    state->io = std::make_unique<qcomm::SlotIo>(std::move(port));
    return true;
}

bool StartWorkers() {
    const unsigned count =
        std::min(kWorkersPerProcessor * std::max(std::thread::hardware_concurrency(), 1U), kMaxWorkers);
    for (unsigned started = 0; started < count; ++started) {
        const bool running = TASK_StartThread([] { state->io->QCOMM_WorkerThread(); }, [] { state->io->Stop(); });
        if (!running) return VOS_Assert(kMidQcomm);
    }
    return true;
}

SlotKey KeyOf(uint32_t ownerKey, MID owner, Family family) { return {ownerKey, owner, family == Family::kIpv6}; }

// The key may have been given up early, and taken by a newer slot since.
void ForgetKey(const QCOMM_CB& slot) {
    const SlotKey key = KeyOf(slot.ownerKey, slot.owner, slot.family);
    if (const uint32_t* index = state->keys.Find(key); index != nullptr && *index == slot.index) state->keys.Erase(key);
}

SlotPtr QCOMM_GetCb(QcommSlot id) {
    SlotPtr slot = state->table.Hold(id.index);
    if (slot && slot->serial == id.serial) return slot;
    VOS_Assert(kMidQcomm);
    return nullptr;
}

SlotPtr GetOwnedCb(MID owner, uint32_t ownerKey, QcommSlot id) {
    SlotPtr slot = QCOMM_GetCb(id);
    if (!slot || (slot->owner == owner && slot->ownerKey == ownerKey)) return slot;
    VOS_Assert(kMidQcomm);
    return nullptr;
}

// No result when the network has not the family that is asked for.
std::optional<Family> ChooseFamily(SocketKind kind, MID owner, uint16_t peerPort) {
    const Family offered = IPV6_IsIpv6OnlyNetwork() ? Family::kIpv6 : Family::kIpv4;
    if (kind == SocketKind::kStream) return offered;
    const Family wanted = peerPort == kQcommIpv6Port ? Family::kIpv6 : owner == kMidNatt ? Family::kIpv4 : offered;
    return wanted == offered ? std::optional(offered) : std::nullopt;
}

std::optional<Endpoint> InFamily(Family family, platform::Ipv4Address address, uint16_t port) {
    if (family == Family::kIpv4) return Endpoint::Ipv4(address, port);
    const std::optional<platform::Ipv6Address> mapped = IPV6_MapIpv4(address);
    return mapped ? std::optional(Endpoint::Ipv6(*mapped, port)) : std::nullopt;
}

// A slot with its socket, and as yet no owner.
SlotPtr CreateSlot(SocketKind kind, Family family) {
    Socket socket = Socket::Open(family, kind);
    if (!socket.IsOpen() || !socket.Bind(Endpoint::Any(family))) return nullptr;
    auto send = kind == SocketKind::kStream ? std::make_unique<qcomm::SendContext>() : nullptr;
    std::unique_ptr<platform::AsyncSocket> attached = state->io->Attach(std::move(socket));
    QCOMM_CB* slot = attached ? state->table.Create() : nullptr;
    if (slot == nullptr) return nullptr;

    slot->family = family;
    slot->socket = std::move(attached);
    slot->send = std::move(send);
    return state->table.Hold(slot->index);
}

std::optional<QcommSlot> Open(SocketKind kind, uint32_t ownerKey, MID owner, const Endpoint& peer) {
    const std::optional<Family> family = ChooseFamily(kind, owner, peer.port);
    if (!family) return std::nullopt;
    const bool isStream = kind == SocketKind::kStream;
    const std::optional<Endpoint> target = isStream ? InFamily(*family, peer.ipv4, peer.port) : peer;
    if (!target) return std::nullopt;

    const SlotKey key = KeyOf(ownerKey, owner, *family);
    if (const uint32_t* index = state->keys.Find(key)) {
        QCOMM_CB& known = *state->table.Find(*index);
        // A close that a worker began comes here in one message, which a full ring may have refused. Without a
        // lifetime nothing else would free the slot, and its key would name it for good.
        if (known.closing) qcomm::RequestClose(known);
        qcomm::Notify(known, QcommEvent::kReady);
        return known.Id();
    }

    const SlotPtr slot = CreateSlot(kind, *family);
    if (!slot) return std::nullopt;
    slot->ownerKey = ownerKey;
    slot->owner = owner;
    slot->peer = peer;
    if (state->keys.Put(key, slot->index) == nullptr) VOS_Assert(kMidQcomm);
    if (isStream || (owner != kMidNatt && owner != kMidEepp)) state->table.StartTimer(*slot, kLifetimeMillis);

    qcomm::Notify(*slot, QcommEvent::kReady);
    isStream ? state->io->Connect(slot, *target) : state->io->Receive(slot);
    return slot->Id();
}

bool SendDatagram(const QCOMM_CB& slot, const Endpoint& to, ByteView data) {
    const platform::IoResult result = slot.socket->GetSocket().SendTo(data, to);
    return result.Ok() || VOS_Assert(kMidQcomm, "WSAGetLastError:%d\n", result.error);
}

void QCOMM_OnSocketTimer(QCOMM_CB& slot) {
    if (!slot.closedAt) {
        qcomm::CloseWith(slot, QcommEvent::kLifetimeOver);
        qcomm::RequestClose(slot);  // in case a worker began the close and its message was lost
    } else if (VOS_Millis() - *slot.closedAt >= kCloseDelayMillis) {
        slot.socket->Close();
        ForgetKey(slot);
        state->table.Retire(slot.index);
    }
}

}  // namespace

void qcomm::RequestClose(QCOMM_CB& slot) {
    slot.closing = true;
    if (VOS_IsOutsideDispatcher()) {
        MSG_Post(kMidQcomm, kMidQcomm, kFinishCloseType, slot.Id());
    } else if (!slot.closedAt) {
        slot.closedAt = VOS_Millis();
        state->table.StartTimer(slot, kCloseCheckMillis);
    }
}

bool QCOMM_Init(int phase) {
    if (phase == kPhaseCreate) state.Create();
    if (!state->table.Init(phase)) return false;
    if (phase == kPhaseTables) return CreatePort();
    return phase != kPhaseThreads || StartWorkers();
}

bool QCOMM_OnMessage(MsgPtr& message) {
    if (message->FromMid == kMidTimer) return true;
    if (message->FromMid != kMidQcomm || message->Type != qcomm::kFinishCloseType) return VOS_Assert(kMidQcomm);
    const auto& id = message->Body<QcommSlot>();
    if (QCOMM_CB* slot = state->table.Find(id.index); slot != nullptr && slot->Id() == id) qcomm::RequestClose(*slot);
    return true;
}

std::optional<QcommSlot> QCOMM_OpenSocket(SocketKind kind, uint32_t ownerKey, MID owner,
                                          platform::Ipv4Address peerAddress, uint16_t peerPort) {
    const std::optional<QcommSlot> slot = Open(kind, ownerKey, owner, Endpoint::Ipv4(peerAddress, peerPort));
    if (!slot) VOS_Assert(kMidQcomm);
    return slot;
}

bool QCOMM_SendTo(QcommSlot id, platform::Ipv4Address address, uint16_t port, ByteView data) {
    const SlotPtr slot = QCOMM_GetCb(id);
    if (!slot) return false;
    if (slot->closing) return true;

    if (slot->IsStream()) {
        if (state->io->SendOnStream(slot, data)) return true;
        qcomm::CloseWith(*slot, QcommEvent::kSendFailed);
        return VOS_Assert(kMidQcomm);
    }
    const std::optional<Endpoint> to = InFamily(slot->family, address, port);
    to ? SendDatagram(*slot, *to, data) : VOS_Assert(kMidQcomm);
    return true;
}

bool QCOMM_SendToIpv6(QcommSlot id, const platform::Ipv6Address& address, uint16_t port, ByteView data) {
    const SlotPtr slot = QCOMM_GetCb(id);
    if (!slot) return false;
    if (slot->IsStream()) return VOS_Assert(kMidQcomm);
    return slot->closing || SendDatagram(*slot, Endpoint::Ipv6(address, port), data);
}

bool QCOMM_IsOpen(QcommSlot id) {
    const QCOMM_CB* slot = state->table.Find(id.index);
    return slot != nullptr && slot->Id() == id && !slot->closing;
}

bool QCOMM_SetMulticastInterface(QcommSlot id, platform::Ipv4Address localAddress) {
    const SlotPtr slot = QCOMM_GetCb(id);
    return slot && slot->socket->GetSocket().SetMulticastInterface(localAddress);
}

bool QCOMM_CloseSocket(MID owner, uint32_t ownerKey, QcommSlot id) {
    const SlotPtr slot = GetOwnedCb(owner, ownerKey, id);
    if (slot) qcomm::RequestClose(*slot);
    return slot != nullptr;
}

Socket QCOMM_TakeSocket(MID owner, uint32_t ownerKey, QcommSlot id) {
    const SlotPtr slot = GetOwnedCb(owner, ownerKey, id);
    if (!slot) return {};
    if (slot->IsStream() || slot->closing) {
        VOS_Assert(kMidQcomm);
        return {};
    }
    qcomm::RequestClose(*slot);
    ForgetKey(*slot);
    return slot->socket->Detach();
}

uint32_t QCOMM_CountSlots() { return state->table.Count(); }

}  // namespace orx
