// The system calls that read and change the host's configuration, gathered so that a test can put doubles in their
// place: they need an administrator, and would cut the test's machine off its network.
#pragma once

#include <cstdlib>

#include <winsock2.h>
#include <ws2tcpip.h>

#include <fwpmu.h>
#include <iphlpapi.h>

namespace orx::platform {

struct HostCalls {
    decltype(&::GetAdaptersInfo) getAdaptersInfo = ::GetAdaptersInfo;
    decltype(&::GetIpAddrTable) getIpAddrTable = ::GetIpAddrTable;
    decltype(&::GetIpForwardTable) getIpForwardTable = ::GetIpForwardTable;
    decltype(&::GetNetworkParams) getNetworkParams = ::GetNetworkParams;
    decltype(&::GetUnicastIpAddressTable) getUnicastIpAddressTable = ::GetUnicastIpAddressTable;
    decltype(&::GetIpInterfaceTable) getIpInterfaceTable = ::GetIpInterfaceTable;
    decltype(&::FreeMibTable) freeMibTable = ::FreeMibTable;
    decltype(&::SetIpInterfaceEntry) setIpInterfaceEntry = ::SetIpInterfaceEntry;
    decltype(&::FwpmEngineOpen0) fwpmEngineOpen = ::FwpmEngineOpen0;
    decltype(&::FwpmFilterAdd0) fwpmFilterAdd = ::FwpmFilterAdd0;
    decltype(&::CreateProcessW) createProcess = ::CreateProcessW;
    // The buffers for the tables that the calls above fill in: zeroed, or null when there is no memory.
    void* (*allocate)(size_t bytes) = [](size_t bytes) { return std::calloc(1, bytes); };
    void (*release)(void* buffer) = std::free;

    // Opened by the first filter and never closed: the filters last as long as this session.
    HANDLE filterEngine = nullptr;
};

inline HostCalls hostCalls;

}  // namespace orx::platform
