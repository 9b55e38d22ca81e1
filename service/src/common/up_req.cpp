#include "common/up_req.h"

#include <array>
#include <string_view>

#include "common/queue.h"
#include "vos/os_message.h"

namespace orx {
namespace {

constexpr uint32_t kQueueLimit = 5000;

constexpr std::array kEventNames = {"CS-Disconnect", "CS-Connect", "NA-Disconnect", "NA-Connect",
                                    "TUN-Start",     "NATT-Start", "TUN-Traffic",   "CS-Config-Changed"};
static_assert(kEventNames.size() == static_cast<size_t>(StatusKind::kText));

struct UP_REQ_NOTIFY {
    UP_REQ_NOTIFY* next;
    char text[kStatusTextBytes];

    void Append(std::string_view part) {
        const size_t length = std::string_view(text).size();
        part.copy(text + length, sizeof text - 1 - length);
    }
};

struct StatusTexts {
    LOCK_NO lock = LOCK_NO::kNone;
    QUEUE<UP_REQ_NOTIFY> queue;
};

PerRun<StatusTexts> status;

}  // namespace

bool UP_REQ_Notify(StatusKind kind, const char* text) {
    const auto index = static_cast<size_t>(kind);
    const bool hasName = index < kEventNames.size();
    if (!hasName && (kind != StatusKind::kText || text == nullptr)) return VOS_Assert(kMidUpReq);

    auto entry = BLOCK_New<UP_REQ_NOTIFY, BlockClass::k256>(kMidUpReq, BlockType::kMessage);
    if (!entry) return VOS_Assert(kMidUpReq);
    entry->Append("NOTIFY");
    for (const char* part : {hasName ? kEventNames[index] : nullptr, text}) {
        if (part == nullptr) continue;
        entry->Append("`");
        entry->Append(part);
    }

    const LockGuard guard(status->lock);
    if (status->queue.GetCount() == kQueueLimit) status->queue.Pop();
    status->queue.Push(std::move(entry));
    return true;
}

size_t UP_REQ_TakeText(std::span<char, kStatusTextBytes> buffer) {
    const LockGuard guard(status->lock);
    const auto entry = status->queue.Pop();
    if (!entry) return 0;
    const size_t length = std::string_view(entry->text).copy(buffer.data(), buffer.size());
    buffer[length] = '\0';
    return length;
}

bool UP_REQ_Init(int phase) {
    switch (phase) {
        case kPhaseCreate: status.Create(); return true;
        // Blocks of its own, so that uncollected texts take none from the traffic.
        case kPhaseReserve: BLOCK_Reserve(BlockType::kMessage, BlockClass::k256, kQueueLimit); return true;
        case kPhaseTables:
            status->lock = INT_CreateLock();
            return status->lock != LOCK_NO::kNone || VOS_Assert(kMidUpReq);
        default: return true;
    }
}

bool UP_REQ_OnMessage(MsgPtr& message) { return message->FromMid == kMidTimer || VOS_Assert(kMidUpReq); }

}  // namespace orx
