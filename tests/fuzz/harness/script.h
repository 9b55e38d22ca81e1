// An input of a live node: a byte that chooses how the node is set up, then steps of a byte that chooses the action, a
// 16-bit length, and that many bytes. Mutations keep to this form, because a run is too slow to waste on a broken one.
#pragma once

#include <vector>

#include "support/wire.h"

namespace orx::fuzz {

struct Script {
    struct Step {
        uint8_t action = 0;
        test::Bytes bytes{};
    };

    explicit Script(ByteView input);
    // Leaves out the steps that do not fit, and returns the size.
    size_t Write(MutableBytes output) const;

    template <class Enum>
    Enum SetUp() const {
        return static_cast<Enum>(setUp % static_cast<uint8_t>(Enum::kCount));
    }

    uint8_t setUp = 0;
    std::vector<Step> steps;
};

}  // namespace orx::fuzz
