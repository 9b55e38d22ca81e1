#include "transport/owner.h"

#include <array>

#include "udt/api.h"
#include "vos/os_message.h"

namespace orx {
namespace {

std::array<TransportOwner, MAX_MID_NUM> owners;

}  // namespace

UdtSocket::~UdtSocket() {
    if (IsOpen()) UDT::close(id_);
}

void TRANSPORT_SetOwner(MID mid, const TransportOwner& owner) { owners.at(mid) = owner; }

const TransportOwner& TRANSPORT_GetOwner(MID mid) { return owners.at(mid); }

bool TRANSPORT_ReportStatus(const TransportLink& link, TransportStatus status) {
    const auto onStatus = TRANSPORT_GetOwner(link.owner).onStatus;
    if (onStatus == nullptr) return MSG_Post(link.transport, link.owner, static_cast<uint16_t>(status), link);
    return onStatus(link, status);
}

bool TRANSPORT_CheckOwner(const TransportLink& given, const TransportLink& actual) {
    if (given.owner != actual.owner) {
        return VOS_Assert(actual.transport, "%d,%d, %s, %s", given.owner, actual.owner, VOS_GetMidName(given.owner),
                          VOS_GetMidName(actual.owner));
    }
    if (given.appId != actual.appId) return VOS_Assert(actual.transport, "%u:%u", actual.appId, given.appId);
    return given == actual || VOS_Assert(actual.transport);
}

}  // namespace orx
