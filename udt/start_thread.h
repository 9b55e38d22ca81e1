#pragma once

#include <system_error>
#include <thread>
#include <utility>

#include "udt/exception.h"

namespace orx::udt {

// Reports a failure in the transport's own way.
template <class Routine>
std::thread StartThread(Routine routine) {
    try {
        return std::thread(std::move(routine));
    } catch (const std::system_error& error) {
        throw CUDTException(kErrorNoThread, error.code().value());
    }
}

}  // namespace orx::udt
