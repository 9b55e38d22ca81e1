// The whole library's start-up, with each of its allocations failing in turn.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "common/installation.h"
#include "common/settings.h"
#include "orx.h"
#include "shell/base_init.h"
#include "support/linux/private_network.h"
#include "support/transport/credentials.h"
#include "support/vos/test_runtime.h"
#include "vos/os_memory.h"
#include "vos/os_root.h"

namespace orx {
namespace {

size_t CountThreads() { return std::ranges::distance(std::filesystem::directory_iterator("/proc/self/task")); }

class StartupFaults : public testing::Test, test::PrivateNetwork {
protected:
    StartupFaults() {
        INSTALLATION_Set(test::MakeTestInstallation());
        appX_SetHostIp("api.cloud.test", "127.0.0.2");
        const char* servers = "127.0.0.3,6000,6100";
        appX_SetCloudMaintainUpgradeNtsfServerInfo(servers, servers, servers, "127.0.0.3,6200,6200");
    }
    ~StartupFaults() override {
        MEM_FailAllocation(0);
        SETTINGS_Update([](HostSettings& settings) { settings = {}; });
    }
};

// The first allocation is the pool itself; the others are carved from it.
TEST_F(StartupFaults, EachFailedAllocationEndsStartUpCleanly) {
    // A sanitizer starts a thread of its own along with the process's second one.
    std::thread([] {}).join();
    const size_t threads = CountThreads();
    uint32_t failing = 1;
    for (bool started = false; !started; ++failing) {
        const test::CapturedLog log;
        MEM_FailAllocation(failing);
        started = APP_BaseInit();
        VOS_Teardown();
        if (started) break;
        ASSERT_TRUE(log.Has("ASSERT[")) << "allocation " << failing;
        ASSERT_TRUE(log.Has(" init fail!")) << "allocation " << failing;
        ASSERT_EQ(CountThreads(), threads) << "allocation " << failing;
    }
    EXPECT_GT(failing, 20U) << "every table is carved from the pool";
    EXPECT_EQ(CountThreads(), threads);
}

}  // namespace
}  // namespace orx
