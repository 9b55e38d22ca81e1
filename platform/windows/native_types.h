// Between the library's types and the system's.
#pragma once

#include <winsock2.h>

#include <memory>
#include <string>
#include <string_view>

#include "bytes.h"

namespace orx::platform {

struct HandleCloser {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using OwnedHandle = std::unique_ptr<void, HandleCloser>;

// The system takes the same descriptor for bytes to send and for room to fill.
inline WSABUF ToBuffer(ByteView bytes) {
    return {static_cast<ULONG>(bytes.size()), reinterpret_cast<char*>(const_cast<uint8_t*>(bytes.data()))};
}

std::wstring ToUtf16(std::string_view utf8);
std::string ToUtf8(std::wstring_view utf16);

}  // namespace orx::platform
