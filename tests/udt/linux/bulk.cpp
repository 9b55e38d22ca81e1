#include "real_udp.h"

const size_t orx::udt::kBulkBytes = 100'000'000;
