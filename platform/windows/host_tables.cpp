#include "platform/host_tables.h"

#include <algorithm>
#include <memory>
#include <span>

#include "host_calls.h"
#include "platform/socket_address.h"

namespace orx::platform {
namespace {

// A table may grow again between the call that tells its size and the next.
constexpr int kReadAttempts = 4;

// For the calls that fill the caller's buffer, or say how large it must be.
template <typename Native, typename Row>
HostTable<Row> ReadIntoBuffer(DWORD (*read)(Native*, ULONG*), std::vector<Row> (*toRows)(const Native&)) {
    ULONG size = sizeof(Native);
    DWORD error = NO_ERROR;
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        const std::unique_ptr<void, void (*)(void*)> buffer(hostCalls.allocate(std::max<size_t>(size, sizeof(Native))),
                                                            hostCalls.release);
        if (buffer == nullptr) return {.error = ERROR_NOT_ENOUGH_MEMORY, .outOfMemory = true};
        auto* native = static_cast<Native*>(buffer.get());
        error = read(native, &size);
        if (error == NO_ERROR) return {.rows = toRows(*native)};
        if (error == ERROR_NO_DATA) return {};
        if (error != ERROR_BUFFER_OVERFLOW && error != ERROR_INSUFFICIENT_BUFFER) break;
    }
    return {.error = static_cast<int>(error)};
}

// For the calls that allocate the table themselves.
template <typename Row, typename Native, typename ToRow>
HostTable<Row> ReadAllocated(DWORD(WINAPI* read)(ADDRESS_FAMILY, Native**), Family family, ToRow toRow) {
    Native* native = nullptr;
    const DWORD error = read(static_cast<ADDRESS_FAMILY>(ToNative(family)), &native);
    if (error == ERROR_NOT_FOUND) return {};
    if (error != NO_ERROR) return {.error = static_cast<int>(error)};
    HostTable<Row> table;
    for (const auto& entry : std::span(native->Table, native->NumEntries)) table.rows.push_back(toRow(entry));
    hostCalls.freeMibTable(native);
    return table;
}

AdapterType ToAdapterType(UINT type) {
    if (type == IF_TYPE_ETHERNET_CSMACD) return AdapterType::kEthernet;
    return type == IF_TYPE_IEEE80211 ? AdapterType::kWireless : AdapterType::kOther;
}

std::vector<Adapter> ToAdapters(const IP_ADAPTER_INFO& first) {
    std::vector<Adapter> adapters;
    for (const IP_ADAPTER_INFO* info = &first; info != nullptr; info = info->Next) {
        Adapter& adapter = adapters.emplace_back(Adapter{info->Index, ToAdapterType(info->Type), info->Description});
        for (const IP_ADDR_STRING* entry = &info->IpAddressList; entry != nullptr; entry = entry->Next) {
            const auto address = ParseIpv4(entry->IpAddress.String);
            const auto mask = ParseIpv4(entry->IpMask.String);
            // An adapter without an address lists 0.0.0.0.
            if (address && mask && *address != kIpv4Any) adapter.addresses.push_back({adapter.index, *address, *mask});
        }
    }
    return adapters;
}

std::vector<InterfaceAddress> ToAddresses(const MIB_IPADDRTABLE& table) {
    std::vector<InterfaceAddress> addresses;
    for (const MIB_IPADDRROW& row : std::span(table.table, table.dwNumEntries))
        addresses.push_back({row.dwIndex, ntohl(row.dwAddr), ntohl(row.dwMask)});
    return addresses;
}

std::vector<Route> ToRoutes(const MIB_IPFORWARDTABLE& table) {
    std::vector<Route> routes;
    for (const MIB_IPFORWARDROW& row : std::span(table.table, table.dwNumEntries)) {
        routes.push_back({.destination = ntohl(row.dwForwardDest),
                          .mask = ntohl(row.dwForwardMask),
                          .nextHop = ntohl(row.dwForwardNextHop),
                          .interfaceIndex = row.dwForwardIfIndex,
                          .metric = row.dwForwardMetric1});
    }
    return routes;
}

std::vector<Ipv4Address> ToDnsServers(const FIXED_INFO& parameters) {
    std::vector<Ipv4Address> servers;
    for (const IP_ADDR_STRING* entry = &parameters.DnsServerList; entry != nullptr; entry = entry->Next)
        if (const auto server = ParseIpv4(entry->IpAddress.String)) servers.push_back(*server);
    return servers;
}

}  // namespace

HostTable<Adapter> ReadAdapters() {
    return ReadIntoBuffer(
        +[](IP_ADAPTER_INFO* first, ULONG* size) { return hostCalls.getAdaptersInfo(first, size); }, ToAdapters);
}

HostTable<InterfaceIndex> ReadInterfaces() {
    return ReadAllocated<InterfaceIndex>(hostCalls.getIpInterfaceTable, Family::kIpv4,
                                         [](const MIB_IPINTERFACE_ROW& row) { return row.InterfaceIndex; });
}

HostTable<InterfaceAddress> ReadInterfaceAddresses() {
    return ReadIntoBuffer(
        +[](MIB_IPADDRTABLE* table, ULONG* size) { return hostCalls.getIpAddrTable(table, size, FALSE); }, ToAddresses);
}

HostTable<Endpoint> ReadUnicastAddresses(Family family) {
    return ReadAllocated<Endpoint>(hostCalls.getUnicastIpAddressTable, family, [](const MIB_UNICASTIPADDRESS_ROW& row) {
        SocketAddress address;
        address.ipv6 = row.Address.Ipv6;
        return address.ToEndpoint();
    });
}

HostTable<Route> ReadRoutes() {
    return ReadIntoBuffer(
        +[](MIB_IPFORWARDTABLE* table, ULONG* size) { return hostCalls.getIpForwardTable(table, size, FALSE); },
        ToRoutes);
}

HostTable<Ipv4Address> ReadDnsServers() {
    return ReadIntoBuffer(
        +[](FIXED_INFO* parameters, ULONG* size) { return hostCalls.getNetworkParams(parameters, size); },
        ToDnsServers);
}

}  // namespace orx::platform
