#include "support/environment.h"

#include <algorithm>

#include "platform/windows/native_types.h"

namespace orx::test {

// Under Wine each socket call is a round trip to another process, and the x86 machine is emulated as well.
size_t BulkBytes(size_t wanted) { return std::min<size_t>(wanted, sizeof(void*) == 8 ? 2'000'000 : 300'000); }

void ScopedVariable::Set(const std::string& value) const {
    _wputenv_s(platform::ToUtf16(name_).c_str(), platform::ToUtf16(value).c_str());
}

}  // namespace orx::test
