#pragma once

#include <utility>

namespace orx::udt {

// Holds a process-wide object whose destructor never runs: unloading the library must not wait for a thread, nor
// take an object away from under one.
template <class T>
union Immortal {
    template <class... Arguments>
    explicit Immortal(Arguments&&... arguments) : value(std::forward<Arguments>(arguments)...) {}
    ~Immortal() {}

    T value;
};

}  // namespace orx::udt
