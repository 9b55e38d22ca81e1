#pragma once

#include <string>

#include "udt/types.h"

namespace orx::udt {

// A failure inside the transport. The API catches it and keeps its code as the calling thread's last error.
class CUDTException {
public:
    explicit CUDTException(int code, int systemError = 0) : code_(code), systemError_(systemError) {}

    // Major code * 1000 + minor code.
    int getErrorCode() const { return code_; }
    // The major code's text, the minor code's, and the system's own if it had a part in the failure.
    std::string getErrorMessage() const;

private:
    int code_;
    int systemError_;
};

}  // namespace orx::udt
