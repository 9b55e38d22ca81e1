#include "platform/host_changes.h"

#include <algorithm>
#include <mutex>
#include <span>

#include "host_calls.h"
#include "native_types.h"

namespace orx::platform {
namespace {

// A command that hangs is left to itself rather than allowed to hold its caller for ever.
constexpr DWORD kCommandTimeoutMillis = 30000;
constexpr UINT16 kDnsPort = 53;

// The toolchain's headers lack these.
constexpr GUID kLayerConnectV4{0xc38d57d1, 0x05a7, 0x4c33, {0x90, 0x4f, 0x7f, 0xbc, 0xee, 0xe6, 0x0e, 0x82}};
constexpr GUID kLayerConnectV6{0x4a72393b, 0x319f, 0x44bc, {0x84, 0xc3, 0xba, 0x54, 0xdc, 0xb3, 0xb6, 0xb4}};
constexpr GUID kConditionProtocol{0x3971ef2b, 0x623e, 0x4f9a, {0x8c, 0xb1, 0x6e, 0x79, 0xb8, 0x06, 0xb9, 0xa7}};
constexpr GUID kConditionRemotePort{0xc35a604d, 0xd22b, 0x4e1a, {0x91, 0xb4, 0x68, 0xf6, 0x74, 0xee, 0x67, 0x4b}};
constexpr GUID kConditionInterface{0x667fd755, 0xd695, 0x434a, {0x8a, 0xf5, 0xd3, 0x83, 0x5a, 0x12, 0x59, 0xbc}};
constexpr UINT32 kDynamicSession = 1;

// Starts the program by its full path in the system folder, so that no file of the same name on the search path is
// run as administrator, and without a shell, a window or any of the host's handles.
void RunSystemProgram(const std::string& program, const std::string& arguments) {
    std::array<wchar_t, MAX_PATH> folder{};
    const UINT length = GetSystemDirectoryW(folder.data(), folder.size());
    if (length == 0 || length >= folder.size()) return;

    const std::wstring path = folder.data() + ToUtf16("\\" + program + ".exe");
    std::wstring commandLine = ToUtf16(program + " " + arguments);
    STARTUPINFOW startup{.cb = sizeof startup};
    PROCESS_INFORMATION started{};
    if (!hostCalls.createProcess(path.c_str(), commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                                 folder.data(), &startup, &started))
        return;
    const OwnedHandle process(started.hProcess);
    const OwnedHandle thread(started.hThread);
    WaitForSingleObject(process.get(), kCommandTimeoutMillis);
}

std::string NetworkText(Ipv4Address destination, Ipv4Address mask) {
    return FormatIpv4(destination) + " mask " + FormatIpv4(mask);
}

void RunRouteAdd(const std::string& destination, Ipv4Address gateway, InterfaceIndex interfaceIndex) {
    RunSystemProgram("route",
                     "add " + destination + " " + FormatIpv4(gateway) + " if " + std::to_string(interfaceIndex));
}

// Null when the filtering service cannot be reached.
HANDLE FilterEngine() {
    static std::mutex mutex;
    const std::lock_guard lock(mutex);
    if (hostCalls.filterEngine == nullptr) {
        const FWPM_SESSION0 session{.flags = kDynamicSession};
        HANDLE engine = nullptr;
        if (hostCalls.fwpmEngineOpen(nullptr, RPC_C_AUTHN_WINNT, nullptr, &session, &engine) == ERROR_SUCCESS)
            hostCalls.filterEngine = engine;
    }
    return hostCalls.filterEngine;
}

void LWIP_AddDnsBlockFilter(HANDLE engine, const GUID& layer, UINT8 protocol, InterfaceIndex interfaceIndex) {
    FWPM_FILTER_CONDITION0 conditions[] = {
        {kConditionProtocol, FWP_MATCH_EQUAL, {.type = FWP_UINT8, .uint8 = protocol}},
        {kConditionRemotePort, FWP_MATCH_EQUAL, {.type = FWP_UINT16, .uint16 = kDnsPort}},
        {kConditionInterface, FWP_MATCH_EQUAL, {.type = FWP_UINT32, .uint32 = interfaceIndex}},
    };
    wchar_t name[] = L"Receive/Accept Layer Block";
    wchar_t description[] = L"Filter to block all inbound connections.";
    FWPM_FILTER0 filter{};
    filter.displayData = {name, description};
    filter.layerKey = layer;
    filter.weight.type = FWP_EMPTY;
    filter.numFilterConditions = std::size(conditions);
    filter.filterCondition = conditions;
    filter.action.type = FWP_ACTION_BLOCK;
    hostCalls.fwpmFilterAdd(engine, &filter, nullptr, nullptr);
}

DWORD WriteMetric(MIB_IPINTERFACE_ROW row, uint32_t metric) {
    row.UseAutomaticMetric = FALSE;
    row.Metric = metric;
    // The system hands out IPv4 rows with a value here that it refuses to take back.
    row.SitePrefixLength = 0;
    return hostCalls.setIpInterfaceEntry(&row);
}

}  // namespace

void AddRoute(Ipv4Address destination, Ipv4Address mask, Ipv4Address gateway, InterfaceIndex interfaceIndex) {
    RunRouteAdd(NetworkText(destination, mask), gateway, interfaceIndex);
}

void DeleteRoute(Ipv4Address destination, Ipv4Address mask, Ipv4Address gateway) {
    RunSystemProgram("route", "delete " + NetworkText(destination, mask) + " " + FormatIpv4(gateway));
}

void AddHostRoute(Ipv4Address host, Ipv4Address gateway, InterfaceIndex interfaceIndex) {
    RunRouteAdd(FormatIpv4(host), gateway, interfaceIndex);
}

void DeleteHostRoute(Ipv4Address host) { RunSystemProgram("route", "delete " + FormatIpv4(host)); }

void SetAdapterAddress(InterfaceIndex adapter, Ipv4Address address, Ipv4Address mask) {
    RunSystemProgram("netsh", "interface ip set address name=" + std::to_string(adapter) + " source=static addr=" +
                                  FormatIpv4(address) + " mask=" + FormatIpv4(mask) + "  store=active");
}

void SetAdapterDnsServer(InterfaceIndex adapter, Ipv4Address server) {
    RunSystemProgram(
        "netsh", "interface ip set dns name=" + std::to_string(adapter) + " static " + FormatIpv4(server) + " none no");
}

int SetInterfaceMetric(InterfaceIndex interfaceIndex, uint32_t metric) {
    MIB_IPINTERFACE_TABLE* table = nullptr;
    if (const DWORD error = hostCalls.getIpInterfaceTable(AF_INET, &table)) return static_cast<int>(error);
    const std::span rows(table->Table, table->NumEntries);
    const auto row = std::ranges::find(rows, interfaceIndex, &MIB_IPINTERFACE_ROW::InterfaceIndex);
    const DWORD error = row == rows.end() ? ERROR_NOT_FOUND : WriteMetric(*row, metric);
    hostCalls.freeMibTable(table);
    return static_cast<int>(error);
}

void BlockDns(InterfaceIndex interfaceIndex) {
    HANDLE engine = FilterEngine();
    if (engine == nullptr) return;
    for (const GUID& layer : {kLayerConnectV4, kLayerConnectV6}) {
        LWIP_AddDnsBlockFilter(engine, layer, IPPROTO_UDP, interfaceIndex);
        LWIP_AddDnsBlockFilter(engine, layer, IPPROTO_TCP, interfaceIndex);
    }
}

void FlushDnsCache() { RunSystemProgram("ipconfig", "/flushdns"); }

}  // namespace orx::platform
