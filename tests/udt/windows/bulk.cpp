#include "real_udp.h"

// Less than on Linux, because Wine is slow.
const size_t orx::udt::kBulkBytes = 10'000'000;
