#include "native_types.h"

namespace orx::platform {

std::wstring ToUtf16(std::string_view utf8) {
    const int length = static_cast<int>(utf8.size());
    std::wstring utf16(utf8.size(), L'\0');
    utf16.resize(static_cast<size_t>(MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, utf16.data(), length)));
    return utf16;
}

std::string ToUtf8(std::wstring_view utf16) {
    constexpr size_t kMostBytesPerUnit = 3;
    std::string utf8(utf16.size() * kMostBytesPerUnit, '\0');
    utf8.resize(static_cast<size_t>(WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()),
                                                        utf8.data(), static_cast<int>(utf8.size()), nullptr, nullptr)));
    return utf8;
}

}  // namespace orx::platform
