// A punching session, and what its two sides share. Dispatcher.
//
//   dialling node              server              dialled (passive) node
//   RequestDig  ------------->  forwards  ------->  opens a socket and answers from it
//               <-------------  forwards  <-------
//   Dig  <-------------------- directly --------->  Dig, Dig reply
//   Check  <------------------ directly --------->  Check
//   Succeed  ---------------->  forwards  ------->  answers, hands its socket to QVTP
//   hands its socket to QVTP <-  forwards  <------
#pragma once

#include <cstdint>
#include <optional>

#include "transport/natt.h"
#include "transport/natt/natt_message.h"
#include "transport/natt/rendezvous.h"
#include "vos/cb_table.h"

namespace orx::natt {

// The numbers appear in the log.
enum class Stage : uint8_t {
    kNew = 0,
    kActiveDigging = 1,
    kActiveConfirming = 3,  // the Succeed is out
    kPassiveDigging = 4,
    kPassiveChecking = 5,  // a Check has come; the Succeed is awaited
};

struct Session : CbRecord {
    NattKey key;
    bool isDialling = false;
    MID owner = kMidQvtp;
    uint32_t ownerKey = kNattPassiveKey;

    std::optional<QcommSlot> socket;  // none once it has been handed over
    platform::Family family = platform::Family::kIpv4;
    PublicAddress peer{.ipv4 = platform::kIpv4Broadcast};

    Stage stage = Stage::kNew;
    Millis stageStart = 0;

    // The passive side's.
    uint8_t checkSequence = 0;
    uint32_t checkCount = 0;
    NATT_MSG request;

    void Enter(Stage next) {
        stage = next;
        stageStart = VOS_Millis();
    }
    Millis TimeInStage() const { return VOS_Millis() - stageStart; }
};

using SessionTable = CbTable<Session, BlockClass::k256>;

// How long the tables of both sides remember a session.
inline constexpr Seconds kSessionEntrySeconds = 30;

SessionTable& Sessions();
Rendezvous& Server();

// Closes the session's socket, if it still has one.
void NATT_FreeCb(Session& session);
// Does nothing when that session is gone.
void FreeTagged(NattTag tag);

// A message of this session as this node originates it.
NATT_MSG MakeMessage(const Session& session, NattType type);
bool NATT_SendToServer(const Session& session, ByteView datagram);
bool NATT_SendToPeer(const Session& session, NattType type);

// Routes the peer round the tunnel, and sends it a Dig now and at every run of the session's timer.
void StartDigging(Session& session, Stage stage);
// For the timer while digging. False once the time for it is up.
bool KeepDigging(const Session& session);
// A socket as it was when it was handed over.
struct HandedOver {
    platform::SocketHandle handle;  // for the log
    platform::Endpoint local;
};
// Gives the socket to QVTP. It is closed if that fails.
std::optional<HandedOver> HandOver(Session& session);

namespace dialling {
void Create();
void OnSocketReady(Session& session);
void OnPeerMessage(Session& session, const NATT_MSG& message);
void OnTimer(Session& session);
void Expire();
}  // namespace dialling

namespace passive {
void Create();
bool OnServerRequest(const NATT_MSG& request, const platform::Endpoint& server);
void OnSocketReady(Session& session);
void OnPeerMessage(Session& session, const NATT_MSG& message, const platform::Endpoint& sender);
void OnTimer(Session& session);
void Expire();
}  // namespace passive

}  // namespace orx::natt
