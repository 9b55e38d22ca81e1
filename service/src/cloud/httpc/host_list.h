// The cloud host's addresses, and which of them is current.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

#include "cloud/httpc/request.h"
#include "platform/address.h"

namespace orx {

// A run's copy of what HTTPC_SetHostIp was last given. Any thread may read it.
class HostList {
public:
    HostList();

    const std::string& Name() const { return name_; }
    size_t Count() const { return entries_.size(); }
    size_t Current() const { return current_; }
    const platform::Endpoint& operator[](size_t index) const { return entries_[index]; }

    bool Serves(const HttpUrl& url) const { return Count() > 0 && url.host == name_ && url.port == kHttpsPort; }

    // Keeps the current address outside the tunnel. Start-up or the dispatcher.
    void AddHostRoute() const;

    // Moves on to the next address, if `failed` is still the current one. Dispatcher.
    void FailOver(size_t failed);

private:
    std::string name_;
    std::vector<platform::Endpoint> entries_;
    std::atomic<size_t> current_ = 0;
};

}  // namespace orx
