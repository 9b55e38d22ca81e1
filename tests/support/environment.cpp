/*
 * Creates a uniquely named folder for a test, writes and removes files in it, and deletes it with
 * its contents at the end.
 */
#include "support/environment.h"

#include <filesystem>
#include <fstream>
#include <random>

namespace orx::test {
namespace {

// Going through char8_t marks the bytes as UTF-8; a plain string would be read in the system's own
// encoding on Windows.
std::filesystem::path ToPath(const std::string& utf8) { return std::u8string(utf8.begin(), utf8.end()); }

}  // namespace

TemporaryFolder::TemporaryFolder() {
    const std::u8string parent = std::filesystem::temp_directory_path().u8string();
    std::random_device random;
    // create_directory returns false for a folder that already exists, so another number is tried.
    do {
        path_ = std::string(parent.begin(), parent.end()) + "/orx-test-" + std::to_string(random());
    } while (!std::filesystem::create_directory(ToPath(path_)));
}

TemporaryFolder::~TemporaryFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(ToPath(path_), ignored);
}

void TemporaryFolder::Write(const std::string& name, const std::string& content) const {
    std::ofstream(ToPath(path_ + "/" + name), std::ios::binary) << content;
}

void TemporaryFolder::Remove(const std::string& name) const { std::filesystem::remove(ToPath(path_ + "/" + name)); }

}  // namespace orx::test
