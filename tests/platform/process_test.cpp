/*
 * Writes a file under a non-ASCII name, passes its path through an environment variable and reads
 * it back, then locates the test program itself.
 */
#include "platform/process.h"

#include <gtest/gtest.h>

#include "support/environment.h"

namespace orx::platform {
namespace {

TEST(Process, ANonAsciiPathFromTheEnvironmentLeadsToTheFilesExactBytes) {
    const test::TemporaryFolder folder;
    // Line ends, 0x1A and NUL would be changed or cut by text-mode or C-string handling. The
    // explicit length keeps the NUL.
    const std::string content = std::string("\r\n\x1A\0", 4) + std::string(10000, 'x');
    folder.Write("réglages-设置", content);
    const test::ScopedVariable variable("ORX_TEST_PATH", folder.Path() + "/réglages-设置");

    EXPECT_EQ(ReadWholeFile(ReadEnvironment("ORX_TEST_PATH").value()), content);
    EXPECT_FALSE(ReadEnvironment("ORX_TEST_UNSET"));
    EXPECT_FALSE(ReadWholeFile(folder.Path() + "/absent"));
    EXPECT_FALSE(ReadWholeFile(folder.Path()));
}

TEST(Process, TheLibraryFolderHoldsThisProgram) {
    const std::string program = LibraryFolder() + "/platform_tests";
    EXPECT_TRUE(ReadWholeFile(program) || ReadWholeFile(program + ".exe"));
}

}  // namespace
}  // namespace orx::platform
