#include "platform/process.h"

#include <dlfcn.h>
#include <link.h>

#include <climits>
#include <cstdlib>

#include "platform/open_file.h"

namespace orx::platform {

std::string LibraryFolder() {
    static const char kInsideThisModule = 0;
    Dl_info symbol{};
    link_map* module = nullptr;
    if (dladdr1(&kInsideThisModule, &symbol, reinterpret_cast<void**>(&module), RTLD_DL_LINKMAP) == 0) return {};

    // The main program has no name of its own in the loader's list.
    char resolved[PATH_MAX];
    if (realpath(module->l_name[0] != '\0' ? module->l_name : "/proc/self/exe", resolved) == nullptr) return {};
    const std::string path = resolved;
    return path.substr(0, path.rfind('/'));
}

std::optional<std::string> ReadEnvironment(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr || *value == '\0') return std::nullopt;
    return value;
}

std::FILE* OpenForReading(const std::string& path) { return std::fopen(path.c_str(), "rbe"); }

}  // namespace orx::platform
