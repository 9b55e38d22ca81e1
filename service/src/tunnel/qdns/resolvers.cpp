// The upstream resolvers. The host may set them before start-up, when the installation has not been read yet, so they
// outlive a run and the fallback resolver joins them only when they are used.
#include <algorithm>
#include <array>
#include <mutex>

#include "common/installation.h"
#include "tunnel/qdns.h"

namespace orx {
namespace {

using platform::Endpoint;
using platform::Family;

constexpr size_t kMaxResolvers = 32;
constexpr size_t kMaxListChars = 2047;

std::optional<Endpoint> ParseResolver(std::string_view text) {
    if (const auto ipv4 = platform::ParseIpv4(text); ipv4 && *ipv4 != platform::kIpv4Broadcast) {
        return Endpoint::Ipv4(*ipv4, kDnsPort);
    }
    if (const auto ipv6 = platform::ParseIpv6(text)) return Endpoint::Ipv6(*ipv6, kDnsPort);
    return std::nullopt;
}

class ResolverList {
public:
    bool Empty() const { return count_ == 0; }
    bool Full() const { return count_ == kMaxResolvers; }

    void AddIfNew(const Endpoint& resolver) {
        if (std::count(entries_.begin(), entries_.begin() + count_, resolver) == 0) Add(resolver);
    }

    // The list as it is used: with the fallback behind the configured resolvers, if there is room.
    ResolverList WithFallback(Family family) const {
        const Installation& installation = INSTALLATION_Get();
        const auto fallback =
            ParseResolver(family == Family::kIpv4 ? installation.fallbackDnsV4 : installation.fallbackDnsV6);
        ResolverList list = *this;
        if (fallback && fallback->family == family) list.Add(*fallback);
        return list;
    }

    // The list is not empty.
    ResolverChoice Choose() const {
        ResolverChoice choice{.first = entries_[current_ % count_], .index = current_};
        if (const Endpoint& next = entries_[Next()]; next != choice.first) choice.second = next;
        return choice;
    }

    void FailOver(const ResolverChoice& silent) {
        const ResolverList used = WithFallback(silent.first.family);
        if (!used.Empty() && silent.index == current_) current_ = used.Next();
    }

private:
    void Add(const Endpoint& resolver) {
        if (!Full()) entries_[count_++] = resolver;
    }
    uint16_t Next() const { return static_cast<uint16_t>((current_ + 1) % count_); }

    std::array<Endpoint, kMaxResolvers> entries_{};
    uint16_t count_ = 0;
    uint16_t current_ = 0;
};

struct Resolvers {
    ResolverList ipv4;
    ResolverList ipv6;

    ResolverList& Of(Family family) { return family == Family::kIpv4 ? ipv4 : ipv6; }
};

std::mutex resolversMutex;
constinit Resolvers resolvers;

Resolvers ParseResolvers(std::string_view list) {
    Resolvers parsed;
    while (!list.empty() && !parsed.ipv4.Full() && !parsed.ipv6.Full()) {
        const std::string_view item = list.substr(0, list.find(','));
        list.remove_prefix(std::min(list.size(), item.size() + 1));
        if (const auto resolver = ParseResolver(item)) parsed.Of(resolver->family).AddIfNew(*resolver);
    }
    return parsed;
}

std::optional<ResolverChoice> ChooseResolvers(Family family) {
    const std::lock_guard guard(resolversMutex);
    const ResolverList list = resolvers.Of(family).WithFallback(family);
    if (!list.Empty()) return list.Choose();
    VOS_Assert(kMidQdns);
    return std::nullopt;
}

}  // namespace

bool QDNS_SetServers(std::string_view list) {
    const Resolvers parsed = ParseResolvers(list.substr(0, kMaxListChars));
    const std::lock_guard guard(resolversMutex);
    resolvers.ipv4 = parsed.ipv4;
    if (!parsed.ipv6.Empty()) resolvers.ipv6 = parsed.ipv6;
    return true;
}

std::optional<ResolverChoice> QDNS_GetIpv4Server() { return ChooseResolvers(Family::kIpv4); }
std::optional<ResolverChoice> QDNS_GetIpv6Server() { return ChooseResolvers(Family::kIpv6); }

void QDNS_FailOver(const ResolverChoice& silent) {
    const std::lock_guard guard(resolversMutex);
    resolvers.Of(silent.first.family).FailOver(silent);
}

}  // namespace orx
