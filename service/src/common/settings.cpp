#include "common/settings.h"

#include <mutex>

namespace orx {
namespace {

std::mutex mutex;
HostSettings settings;

}  // namespace

HostSettings SETTINGS_Get() {
    const std::lock_guard guard(mutex);
    return settings;
}

void SETTINGS_Update(const std::function<void(HostSettings&)>& change) {
    const std::lock_guard guard(mutex);
    change(settings);
}

}  // namespace orx
