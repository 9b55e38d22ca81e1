#pragma once

#include <string>
#include <vector>

#include "platform/host_tables.h"

namespace orx::test {

// While it exists, the Windows back end reads these tables in place of the system's, and its changes are recorded
// rather than made.
struct RecordedHost {
    struct Adapter {
        uint32_t index;
        unsigned type;
        std::string description;
    };

    RecordedHost();
    RecordedHost(const RecordedHost&) = delete;
    RecordedHost& operator=(const RecordedHost&) = delete;
    ~RecordedHost();

    std::vector<Adapter> adapters;
    std::vector<uint32_t> interfaces;
    std::vector<platform::InterfaceAddress> addresses;
    std::vector<platform::Route> routes;
    std::vector<std::string> dnsServers;

    // The name of the system call that fails with error 5, or "allocation" for the buffers of the tables.
    std::string failingCall;
    // So many times, a table turns out larger than the size that was last reported for it.
    int growthSpurts = 0;

    // Command lines, and a line for each other change.
    std::vector<std::string> changes;
    int unfreedTables = 0;
};

}  // namespace orx::test
