// Requests to the kernel's routing service, and the reading of its answers.
#pragma once

#include <linux/rtnetlink.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bytes.h"
#include "platform/address.h"

namespace orx::platform::netlink {

// The value at the start of `bytes`; what is missing of it reads as zero.
template <typename Value>
Value Read(ByteView bytes) {
    Value value{};
    std::copy_n(bytes.data(), std::min(bytes.size(), sizeof value), reinterpret_cast<uint8_t*>(&value));
    return value;
}

// A run of attributes. One that is absent reads as empty or zero.
class Attributes {
public:
    explicit Attributes(ByteView bytes) : bytes_(bytes) {}

    // Those behind the fixed part of a message.
    template <typename Fixed>
    static Attributes After(ByteView message) {
        return Attributes(message.subspan(std::min<size_t>(message.size(), NLMSG_ALIGN(sizeof(Fixed)))));
    }

    ByteView Find(uint16_t type) const;
    uint32_t Number(uint16_t type) const { return Read<uint32_t>(Find(type)); }
    Ipv4Address Address(uint16_t type) const;
    std::string Text(uint16_t type) const;

private:
    ByteView bytes_;
};

class Request {
public:
    template <typename Fixed>
    Request(uint16_t type, uint16_t flags, const Fixed& fixed) : type_(type), flags_(flags) {
        Append(&fixed, sizeof fixed);
    }

    void AddNumber(uint16_t type, uint32_t value);
    void AddAddress(uint16_t type, Ipv4Address address);

    // Sends the request and hands over each message of the answer. Returns 0, or the system's error number.
    int Run(const std::function<void(ByteView message)>& onMessage = {});

private:
    void Append(const void* data, size_t size);

    uint16_t type_;
    uint16_t flags_;
    std::vector<uint8_t> bytes_ = std::vector<uint8_t>(NLMSG_HDRLEN);
};

}  // namespace orx::platform::netlink
