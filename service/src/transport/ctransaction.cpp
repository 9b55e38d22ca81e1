#include "transport/ctransaction.h"

#include "transport/ctrans_store.h"
#include "vos/os_print.h"
#include "vos/os_root.h"

namespace orx {
namespace {

struct CTRANS_CB : CbRecord {
    MID owner = MAX_MID_NUM;
    uint32_t ownerKey = 0;
    StoredMessage request;
    CTRANS_CALLBACKS callbacks;
    uint8_t maxSends = 0;
    uint8_t sendCount = 0;
};

PerRun<ReservedTable<CTRANS_CB, BlockClass::k256>> transactions;

CTRANS_CB* CTRANS_Alloc() { return transactions->Table().Create(); }

// The record stays valid for the callback that is running on it, or for whoever holds it.
void CTRANS_Free(const CTRANS_CB& transaction) { transactions->Table().Retire(transaction.index); }

void CTRANS_Send(CTRANS_CB& transaction) {
    ByteWriter out(transaction.request.Bytes());
    CTRANS_WriteHeader(out, {.TransCBLow = static_cast<uint16_t>(transaction.index),
                             .TransCBHigh = static_cast<uint8_t>(transaction.index >> 16),
                             .SendTimes = ++transaction.sendCount});
    if (!transaction.callbacks.send(transaction.ownerKey, transaction.request.Bytes())) VOS_Assert(kMidSystem);
}

void CTRANS_OnTimer(CTRANS_CB& transaction) {
    if (transaction.sendCount < transaction.maxSends) return CTRANS_Send(transaction);
    CTRANS_Free(transaction);
    if (!transaction.callbacks.timeout(transaction.ownerKey, transaction.request.Bytes())) VOS_Assert(kMidSystem);
}

}  // namespace

bool CTRANS_Reserve(uint32_t count) { return transactions->Reserve(count); }

bool CTRANS_Request(MID owner, uint32_t ownerKey, ByteView request, CtransSchedule schedule,
                    const CTRANS_CALLBACKS& callbacks) {
    StoredMessage copy(kMidCtrans, request);
    CTRANS_CB* transaction = copy ? CTRANS_Alloc() : nullptr;
    if (transaction == nullptr) return VOS_Assert(kMidCtrans);

    transaction->owner = owner;
    transaction->ownerKey = ownerKey;
    transaction->request = std::move(copy);
    transaction->callbacks = callbacks;
    transaction->maxSends = schedule.maxSends;
    if (!transactions->Table().StartTimer(*transaction, schedule.interval)) {
        CTRANS_Free(*transaction);
        return VOS_Assert(kMidCtrans);
    }
    CTRANS_Send(*transaction);
    return true;
}

bool CTRANS_RecvAck(MID owner, ByteView answer) {
    ByteReader in(answer);
    const CTRANS_HEADER header = CTRANS_ReadHeader(in);
    if (!in.Ok()) return VOS_Assert(kMidCtrans);
    if (header.Number() >= transactions->Table().Capacity()) {
        return VOS_Assert(kMidCtrans, "%d:%d:%d", static_cast<int>(header.Number()), header.TransCBHigh,
                          header.TransCBLow);
    }

    const auto transaction = transactions->Table().Hold(header.Number());
    if (!transaction) return false;
    if (transaction->owner != owner) return VOS_Assert(kMidCtrans);
    CTRANS_Free(*transaction);
    if (!transaction->callbacks.acknowledge(transaction->ownerKey, transaction->request.Bytes(), answer)) {
        VOS_Assert(kMidSystem);
    }
    return true;
}

bool CTRANS_Init(int phase) {
    if (phase == kPhaseCreate) transactions.Create(kMidCtrans, "CTransaction CB", CTRANS_OnTimer);
    return transactions->Init(phase);
}

}  // namespace orx
