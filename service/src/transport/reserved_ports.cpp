#include "transport/reserved_ports.h"

#include <mutex>

#include "common/keyed_set.h"
#include "vos/os_print.h"
#include "vos/os_root.h"

namespace orx {
namespace {

struct ReservedPorts {
    std::mutex mutex;
    KeyedSet<uint16_t, NoValue> ports;
};

PerRun<ReservedPorts> reserved;

}  // namespace

void EEPP_CreateReservedPorts() { reserved.Create(); }

void EEPP_ReservePort(uint16_t port) {
    if (!reserved) return;
    const std::lock_guard guard(reserved->mutex);
    if (reserved->ports.Put(port) == nullptr) VOS_Assert(kMidEepp);
}

void EEPP_ReleasePort(uint16_t port) {
    if (!reserved || port == 0 || port == UINT16_MAX) return;
    const std::lock_guard guard(reserved->mutex);
    reserved->ports.Erase(port);
}

bool EEPP_IsPortReserved(uint16_t port) {
    if (!reserved) return false;
    const std::lock_guard guard(reserved->mutex);
    return reserved->ports.Contains(port);
}

}  // namespace orx
