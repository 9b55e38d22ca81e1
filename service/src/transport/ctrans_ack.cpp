#include "transport/ctrans_ack.h"

#include "transport/ctrans_store.h"
#include "transport/ctransaction.h"
#include "vos/os_print.h"
#include "vos/os_root.h"

namespace orx {
namespace {

constexpr Millis kLifetimeMillis = 15000;

struct CTRANS_ACK_CB : CbRecord {
    uint32_t key1 = 0;
    uint32_t key2 = 0;
    StoredMessage answer;
};

PerRun<ReservedTable<CTRANS_ACK_CB, BlockClass::k256>> answers;

void CTRANS_ACK_OnTimer(CTRANS_ACK_CB& entry) { answers->Table().Retire(entry.index); }

uint32_t TransactionNumber(ByteView message) {
    ByteReader in(message);
    return CTRANS_ReadHeader(in).Number();
}

}  // namespace

bool CTRANS_ACK_Reserve(uint32_t count) { return answers->Reserve(count); }

bool CTRANS_ACK_Save(uint32_t key1, uint32_t key2, ByteView answer) {
    StoredMessage copy(kMidCtransAck, answer);
    CTRANS_ACK_CB* entry = copy ? answers->Table().Create() : nullptr;
    if (entry == nullptr) return VOS_Assert(kMidCtransAck);

    entry->key1 = key1;
    entry->key2 = key2;
    entry->answer = std::move(copy);
    if (answers->Table().StartTimer(*entry, kLifetimeMillis, TimerMode::kOnce)) return true;
    answers->Table().Retire(entry->index);
    return VOS_Assert(kMidCtransAck);
}

std::optional<ByteView> CTRANS_ACK_Find(uint32_t key1, uint32_t key2, ByteView request) {
    ByteReader in(request);
    const CTRANS_HEADER header = CTRANS_ReadHeader(in);
    if (!in.Ok()) return std::nullopt;

    for (uint32_t index = 0; index < answers->Table().Capacity(); ++index) {
        const CTRANS_ACK_CB* entry = answers->Table().Find(index);
        if (entry == nullptr || entry->key1 != key1 || entry->key2 != key2) continue;
        if (TransactionNumber(entry->answer.Bytes()) != header.Number()) continue;
        ByteWriter out(entry->answer.Bytes());
        CTRANS_WriteHeader(out, header);
        return entry->answer.Bytes();
    }
    return std::nullopt;
}

bool CTRANS_ACK_Init(int phase) {
    if (phase == kPhaseCreate) answers.Create(kMidCtransAck, "CTrans ACK CB", CTRANS_ACK_OnTimer);
    return answers->Init(phase);
}

}  // namespace orx
