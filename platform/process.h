// The process's surroundings. Paths and values are UTF-8, and '/' separates folders on both systems.
#pragma once

#include <optional>
#include <string>

namespace orx::platform {

// The folder of the library (or program) that holds this code, without a trailing separator; empty when unknown.
std::string LibraryFolder();

// Nothing when the variable is unset or empty.
std::optional<std::string> ReadEnvironment(const std::string& name);

// The file's bytes, or nothing when it cannot be opened or read.
std::optional<std::string> ReadWholeFile(const std::string& path);

}  // namespace orx::platform
