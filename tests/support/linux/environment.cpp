#include "support/environment.h"

#include <cstdlib>

namespace orx::test {

size_t BulkBytes(size_t wanted) { return wanted; }

void ScopedVariable::Set(const std::string& value) const {
    value.empty() ? unsetenv(name_.c_str()) : setenv(name_.c_str(), value.c_str(), /*overwrite=*/1);
}

}  // namespace orx::test
