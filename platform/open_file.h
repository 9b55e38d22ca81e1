// Private to the platform layer.
#pragma once

#include <cstdio>
#include <string>

namespace orx::platform {

// Opens a UTF-8 path in binary mode, hidden from child processes. Null on failure; the caller closes it.
std::FILE* OpenForReading(const std::string& path);

}  // namespace orx::platform
