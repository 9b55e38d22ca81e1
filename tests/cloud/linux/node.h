// A fixture with a whole node in a network of its own, on the driven clock. DEV_MON has no thread: tests run its
// passes.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/linux/private_network.h"
#include "support/vos/test_runtime.h"
#include "web_server.h"

namespace orx::test {

// The node is 192.168.7.2, and its gateway, 192.168.7.1, lives in the same network stack.
inline constexpr const char* kGateway = "192.168.7.1";

struct NodeOptions {
    bool useCloudAgent = true;
    const char* cloudList = "127.0.0.2,6000,6100";
    const char* hostIps = "127.0.0.2";
    const char* account = "me";
    const char* permissionUrl = "https://api.cloud.test/device_permission/";
};

class NodeTest : public testing::Test {
protected:
    // Ends with the first request for the configuration on its way.
    void Start(const NodeOptions& options = {});

    // The status texts since the last call, without their common prefix and without the traffic counters.
    static std::vector<std::string> TakeStatuses();

    [[nodiscard]] bool AwaitLog(const std::string& part, size_t count = 1) {
        return runtime->RunUntil([&] { return runtime->log.Count(part) >= count; });
    }
    [[nodiscard]] bool AwaitRequests(const WebServer& server, const std::string& part, size_t count = 1) {
        return runtime->RunUntil([&] { return server.Requests(part).size() >= count; });
    }

    PrivateNetwork network;
    std::optional<TestRuntime> runtime;
};

platform::Socket BindDatagramSocket(const platform::Endpoint& local);

// The relay's answer to a request, with `text` as its body.
Reply RelayReply(const std::string& request, const std::string& text);

}  // namespace orx::test
