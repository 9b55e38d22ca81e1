#include "windows/recorded_host.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>

#include "platform/windows/host_calls.h"
#include "platform/windows/native_types.h"

namespace orx::test {
namespace {

RecordedHost* host = nullptr;

bool Fails(const char* call) { return host->failingCall == call; }

// Whether a table of `needed` bytes fits; if not, tells the caller its size, as the system does.
bool Fits(size_t needed, ULONG* size) {
    if (*size >= needed && host->growthSpurts == 0) return true;
    if (*size >= needed) --host->growthSpurts;
    *size = std::max<ULONG>(needed, *size + 1);
    return false;
}

ULONG WINAPI GetAdapters(IP_ADAPTER_INFO* list, ULONG* size) {
    if (Fails("GetAdaptersInfo")) return ERROR_ACCESS_DENIED;
    if (host->adapters.empty()) return ERROR_NO_DATA;
    if (!Fits(host->adapters.size() * sizeof *list, size)) return ERROR_BUFFER_OVERFLOW;
    for (const auto& [index, type, description] : host->adapters) {
        *list = {.Next = list + 1, .Index = index, .Type = type};
        description.copy(list++->Description, MAX_ADAPTER_DESCRIPTION_LENGTH);
    }
    list[-1].Next = nullptr;
    return NO_ERROR;
}

DWORD WINAPI GetAddresses(MIB_IPADDRTABLE* table, ULONG* size, BOOL /*sorted*/) {
    if (Fails("GetIpAddrTable")) return ERROR_ACCESS_DENIED;
    if (!Fits(sizeof *table + host->addresses.size() * sizeof table->table, size)) return ERROR_INSUFFICIENT_BUFFER;
    table->dwNumEntries = host->addresses.size();
    MIB_IPADDRROW* row = table->table;
    for (const auto& [index, address, mask] : host->addresses) *row++ = {htonl(address), index, htonl(mask)};
    return NO_ERROR;
}

DWORD WINAPI GetRoutes(MIB_IPFORWARDTABLE* table, ULONG* size, BOOL sorted) {
    EXPECT_FALSE(sorted);
    if (Fails("GetIpForwardTable")) return ERROR_ACCESS_DENIED;
    if (!Fits(sizeof *table + host->routes.size() * sizeof table->table, size)) return ERROR_INSUFFICIENT_BUFFER;
    table->dwNumEntries = host->routes.size();
    MIB_IPFORWARDROW* row = table->table;
    for (const platform::Route& route : host->routes) {
        *row++ = {.dwForwardDest = htonl(route.destination),
                  .dwForwardMask = htonl(route.mask),
                  .dwForwardNextHop = htonl(route.nextHop),
                  .dwForwardIfIndex = route.interfaceIndex,
                  .dwForwardMetric1 = route.metric};
    }
    return NO_ERROR;
}

DWORD WINAPI GetParameters(FIXED_INFO* parameters, ULONG* size) {
    if (Fails("GetNetworkParams")) return ERROR_ACCESS_DENIED;
    if (!Fits(sizeof *parameters + host->dnsServers.size() * sizeof(IP_ADDR_STRING), size))
        return ERROR_BUFFER_OVERFLOW;
    *parameters = {};
    IP_ADDR_STRING* entry = &parameters->DnsServerList;
    auto* spare = reinterpret_cast<IP_ADDR_STRING*>(parameters + 1);
    for (const std::string& server : host->dnsServers) {
        *entry = {.Next = &server == &host->dnsServers.back() ? nullptr : spare++};
        server.copy(entry->IpAddress.String, sizeof entry->IpAddress.String);
        entry = entry->Next;
    }
    return NO_ERROR;
}

DWORD WINAPI GetInterfaces(ADDRESS_FAMILY family, MIB_IPINTERFACE_TABLE** table) {
    EXPECT_EQ(family, AF_INET);
    if (Fails("GetIpInterfaceTable")) return ERROR_ACCESS_DENIED;
    ++host->unfreedTables;
    *table = new MIB_IPINTERFACE_TABLE[host->interfaces.size() + 1]{{.NumEntries = ULONG(host->interfaces.size())}};
    MIB_IPINTERFACE_ROW* row = (*table)->Table;
    for (const uint32_t index : host->interfaces)
        *row++ = {.Family = AF_INET, .InterfaceIndex = index, .UseAutomaticMetric = TRUE, .SitePrefixLength = 64};
    return NO_ERROR;
}

void WINAPI FreeTable(void* table) {
    --host->unfreedTables;
    delete[] static_cast<MIB_IPINTERFACE_TABLE*>(table);
}

DWORD WINAPI SetInterface(MIB_IPINTERFACE_ROW* row) {
    if (Fails("SetIpInterfaceEntry")) return ERROR_ACCESS_DENIED;
    if (row->Family != AF_INET || row->SitePrefixLength != 0) return ERROR_INVALID_PARAMETER;
    host->changes.push_back("metric of " + std::to_string(row->InterfaceIndex) + " is " +
                            (row->UseAutomaticMetric ? "automatic" : std::to_string(row->Metric)));
    return NO_ERROR;
}

DWORD WINAPI OpenEngine(const wchar_t* server, UINT32 authentication, SEC_WINNT_AUTH_IDENTITY_W* /*identity*/,
                        const FWPM_SESSION0* session, HANDLE* engine) {
    if (Fails("FwpmEngineOpen0")) return ERROR_ACCESS_DENIED;
    EXPECT_EQ(server, nullptr);
    EXPECT_EQ(authentication, UINT32{RPC_C_AUTHN_WINNT});
    host->changes.push_back(session->flags == 1 ? "dynamic filter session" : "lasting filter session");
    *engine = host;
    return ERROR_SUCCESS;
}

std::string NameOf(const GUID& key) {
    char text[40];
    std::snprintf(text, sizeof text, "%08lx-%04x-%04x-", key.Data1, key.Data2, key.Data3);
    for (const unsigned byte : key.Data4) std::snprintf(text + std::strlen(text), 3, "%02x", byte);
    const std::pair<std::string_view, const char*> names[] = {
        {"c38d57d1-05a7-4c33-904f7fbceee60e82", "connect-v4"}, {"4a72393b-319f-44bc-84c3ba54dcb3b6b4", "connect-v6"},
        {"3971ef2b-623e-4f9a-8cb16e79b806b9a7", "protocol"},   {"c35a604d-d22b-4e1a-91b468f674ee674b", "remote-port"},
        {"667fd755-d695-434a-8af5d3835a1259bc", "interface"},
    };
    for (const auto& [known, name] : names)
        if (known == text) return name;
    return text;
}

std::string TextOf(const FWP_CONDITION_VALUE0& value) {
    switch (value.type) {
        case FWP_UINT8: return "u8:" + std::to_string(value.uint8);
        case FWP_UINT16: return "u16:" + std::to_string(value.uint16);
        case FWP_UINT32: return "u32:" + std::to_string(value.uint32);
        default: return "?";
    }
}

DWORD WINAPI AddFilter(HANDLE engine, const FWPM_FILTER0* filter, PSECURITY_DESCRIPTOR /*security*/, UINT64* /*id*/) {
    if (Fails("FwpmFilterAdd0")) return ERROR_ACCESS_DENIED;
    EXPECT_EQ(engine, host);
    EXPECT_STREQ(filter->displayData.name, L"Receive/Accept Layer Block");
    EXPECT_TRUE(filter->flags == 0 && filter->subLayerKey == GUID{} && filter->weight.type == FWP_EMPTY);
    std::string line = (filter->action.type == FWP_ACTION_BLOCK ? "block " : "other ") + NameOf(filter->layerKey);
    for (const auto& condition : std::span(filter->filterCondition, filter->numFilterConditions)) {
        line += " " + NameOf(condition.fieldKey) + (condition.matchType == FWP_MATCH_EQUAL ? "=" : "?") +
                TextOf(condition.conditionValue);
    }
    host->changes.push_back(line);
    return ERROR_SUCCESS;
}

BOOL WINAPI StartProcess(LPCWSTR program, LPWSTR commandLine, SECURITY_ATTRIBUTES* /*process*/,
                         SECURITY_ATTRIBUTES* /*thread*/, BOOL inheritsHandles, DWORD flags, void* /*environment*/,
                         LPCWSTR /*folder*/, STARTUPINFOW* /*startup*/, PROCESS_INFORMATION* started) {
    if (Fails("CreateProcessW")) return FALSE;
    const std::string line = platform::ToUtf8(commandLine);
    char systemFolder[MAX_PATH];
    GetSystemDirectoryA(systemFolder, MAX_PATH);
    EXPECT_EQ(platform::ToUtf8(program), systemFolder + ("\\" + line.substr(0, line.find(' ')) + ".exe"));
    EXPECT_FALSE(inheritsHandles);
    EXPECT_EQ(flags, DWORD{CREATE_NO_WINDOW});
    host->changes.push_back(line);
    // An event that is set stands for a process that has ended.
    *started = {.hProcess = CreateEventW(nullptr, TRUE, TRUE, nullptr),
                .hThread = CreateEventW(nullptr, TRUE, TRUE, nullptr)};
    return TRUE;
}

void* Allocate(size_t bytes) { return Fails("allocation") ? nullptr : std::calloc(1, bytes); }

}  // namespace

RecordedHost::RecordedHost() {
    host = this;
    platform::hostCalls = {.getAdaptersInfo = GetAdapters,
                           .getIpAddrTable = GetAddresses,
                           .getIpForwardTable = GetRoutes,
                           .getNetworkParams = GetParameters,
                           .getIpInterfaceTable = GetInterfaces,
                           .freeMibTable = FreeTable,
                           .setIpInterfaceEntry = SetInterface,
                           .fwpmEngineOpen = OpenEngine,
                           .fwpmFilterAdd = AddFilter,
                           .createProcess = StartProcess,
                           .allocate = Allocate};
}

RecordedHost::~RecordedHost() {
    EXPECT_EQ(unfreedTables, 0);
    platform::hostCalls = {};
    host = nullptr;
}

}  // namespace orx::test
