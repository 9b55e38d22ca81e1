// QDNS: checks the DNS queries that EEPP carries, caches their answers, and keeps the home node's upstream resolvers.
//
// Everything runs on the dispatcher unless a line says otherwise. Register as kMidQdns.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "bytes.h"
#include "platform/address.h"
#include "vos/os_print.h"
#include "vos/os_root.h"

namespace orx {

// Reads "QDNS_IpToName.dat" from the current directory at start-up.
bool QDNS_Init(int phase);
// A message from QDNS to itself has the address-to-name table written to its file.
bool QDNS_OnMessage(MsgPtr& message);

inline constexpr size_t kMaxCachedResponseBytes = 512;

enum class QueryVerdict : uint8_t { kInvalid, kBlockedName, kChecked };

struct QueryCheck {
    QueryVerdict verdict = QueryVerdict::kInvalid;
    // Empty unless an answer is cached. It has the id of an earlier exchange, and lasts until the next call into QDNS.
    ByteView cachedResponse{};
};

// Checks a query, and makes room in the cache for the answer to a new question.
QueryCheck QDNS_CheckQuery(ByteView query, Where where = {});

// Caches a successful response to a question that was checked before. False when it is malformed.
bool QDNS_LearnResponse(ByteView response);

void QDNS_FlushCache();

// The name that last resolved to this address.
std::optional<std::string> QDNS_FindName(platform::Ipv4Address address);

// The address under which the host knows a host of a local domain, which this node reaches itself rather than through
// its home node. Nothing for any other address, and so for every address in this system. Nothing on a node without
// QDNS.
std::optional<platform::Ipv4Address> QDNS_MapLocalDomainIp(platform::Ipv4Address address);
// The host for which a destination that the host wrote stands: itself unless it is the alias of a local domain's host.
platform::Ipv4Address QDNS_UnmapLocalDomainIp(platform::Ipv4Address destination);

// Replaces the upstream resolvers by a comma-separated list of addresses; the installation's fallback resolver
// follows them. A list without IPv6 addresses leaves the IPv6 resolvers alone. Any thread, also outside a run.
bool QDNS_SetServers(std::string_view list);

inline constexpr uint16_t kDnsPort = 53;

// The resolvers to which a new query goes.
struct ResolverChoice {
    platform::Endpoint first{};
    std::optional<platform::Endpoint> second{};  // differs from the first
    uint16_t index = 0;                          // the first one's place in its list
};

// Nothing when no resolver of that family is set and the fallback is not an address. Any thread.
std::optional<ResolverChoice> QDNS_GetIpv4Server();
std::optional<ResolverChoice> QDNS_GetIpv6Server();

// These resolvers did not answer: moves on to the next one, unless that has happened since. Any thread.
void QDNS_FailOver(const ResolverChoice& silent);

}  // namespace orx
