#include "support/environment.h"

#include "platform/windows/native_types.h"

namespace orx::test {

void ScopedVariable::Set(const std::string& value) const {
    _wputenv_s(platform::ToUtf16(name_).c_str(), platform::ToUtf16(value).c_str());
}

}  // namespace orx::test
