#include "platform/process.h"

#include <array>
#include <cstdio>

#include "platform/open_file.h"

namespace orx::platform {

std::optional<std::string> ReadWholeFile(const std::string& path) {
    std::FILE* file = OpenForReading(path);
    if (file == nullptr) return std::nullopt;

    std::string content;
    std::array<char, 4096> piece{};
    while (const size_t size = std::fread(piece.data(), 1, piece.size(), file)) content.append(piece.data(), size);
    const bool complete = std::ferror(file) == 0;
    std::fclose(file);
    return complete ? std::optional(std::move(content)) : std::nullopt;
}

}  // namespace orx::platform
