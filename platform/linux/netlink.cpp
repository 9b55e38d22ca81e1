#include "netlink.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>
#include <optional>

#include "descriptor.h"

namespace orx::platform::netlink {
namespace {

// The kernel fills no datagram of a listing beyond this.
constexpr size_t kLargestAnswerBytes = 32768;

ByteView SkipAligned(ByteView bytes, size_t length) {
    return bytes.subspan(std::min(bytes.size(), NLMSG_ALIGN(length)));
}

// Returns the request's outcome if this datagram holds the end of the answer.
std::optional<int> ReadAnswer(ByteView datagram, const std::function<void(ByteView)>& onMessage) {
    while (!datagram.empty()) {
        const auto header = Read<nlmsghdr>(datagram);
        if (header.nlmsg_len < sizeof header || header.nlmsg_len > datagram.size()) return EBADMSG;
        const ByteView message = datagram.first(header.nlmsg_len).subspan(sizeof header);
        if (header.nlmsg_type == NLMSG_DONE || header.nlmsg_type == NLMSG_ERROR) return -Read<int>(message);
        if (onMessage) onMessage(message);
        datagram = SkipAligned(datagram, header.nlmsg_len);
    }
    return std::nullopt;
}

}  // namespace

ByteView Attributes::Find(uint16_t type) const {
    for (ByteView rest = bytes_;;) {
        const auto header = Read<rtattr>(rest);
        if (header.rta_len < sizeof header || header.rta_len > rest.size()) return {};
        if ((header.rta_type & NLA_TYPE_MASK) == type) return rest.first(header.rta_len).subspan(sizeof header);
        rest = SkipAligned(rest, header.rta_len);
    }
}

Ipv4Address Attributes::Address(uint16_t type) const { return ntohl(Number(type)); }

std::string Attributes::Text(uint16_t type) const {
    const ByteView text = Find(type);
    return {text.begin(), std::ranges::find(text, 0)};
}

void Request::Append(const void* data, size_t size) {
    const size_t offset = bytes_.size();
    bytes_.resize(offset + NLMSG_ALIGN(size));
    std::memcpy(&bytes_[offset], data, size);
}

void Request::AddNumber(uint16_t type, uint32_t value) {
    const rtattr header{.rta_len = RTA_LENGTH(sizeof value), .rta_type = type};
    Append(&header, sizeof header);
    Append(&value, sizeof value);
}

void Request::AddAddress(uint16_t type, Ipv4Address address) { AddNumber(type, htonl(address)); }

int Request::Run(const std::function<void(ByteView)>& onMessage) {
    const nlmsghdr header{.nlmsg_len = static_cast<uint32_t>(bytes_.size()),
                          .nlmsg_type = type_,
                          .nlmsg_flags = static_cast<uint16_t>(flags_ | NLM_F_REQUEST | NLM_F_ACK)};
    std::memcpy(bytes_.data(), &header, sizeof header);

    const Descriptor kernel(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (!kernel.IsOpen() || send(kernel.Get(), bytes_.data(), bytes_.size(), 0) < 0) return errno;

    std::vector<uint8_t> answer(kLargestAnswerBytes);
    while (true) {
        const ssize_t size = TEMP_FAILURE_RETRY(recv(kernel.Get(), answer.data(), answer.size(), 0));
        if (size < 0) return errno;
        if (const auto outcome = ReadAnswer(ByteView(answer).first(static_cast<size_t>(size)), onMessage))
            return *outcome;
    }
}

}  // namespace orx::platform::netlink
