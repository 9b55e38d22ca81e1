// Only the wide calls are used: the narrow ones lose whatever the system's code page cannot express.
#include "platform/process.h"

#include <algorithm>

#include "native_types.h"
#include "platform/open_file.h"

namespace orx::platform {
namespace {

// The system's limit on both a path and a variable's value.
constexpr DWORD kLongestTextUnits = 32768;

}  // namespace

std::string LibraryFolder() {
    static const wchar_t kInsideThisModule = 0;
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            &kInsideThisModule, &module))
        return {};
    std::wstring path(kLongestTextUnits, L'\0');
    path.resize(GetModuleFileNameW(module, path.data(), kLongestTextUnits));
    return ToUtf8(path.substr(0, path.rfind(L'\\')));
}

std::optional<std::string> ReadEnvironment(const std::string& name) {
    std::wstring value(kLongestTextUnits, L'\0');
    const DWORD length = GetEnvironmentVariableW(ToUtf16(name).c_str(), value.data(), kLongestTextUnits);
    if (length == 0 || length >= kLongestTextUnits) return std::nullopt;
    return ToUtf8({value.data(), length});
}

std::FILE* OpenForReading(const std::string& path) {
    std::wstring widePath = ToUtf16(path);
    // In a path that begins with \\?\, as a library's may, the system does not take '/' for a separator.
    std::ranges::replace(widePath, L'/', L'\\');
    return _wfopen(widePath.c_str(), L"rbN");
}

}  // namespace orx::platform
