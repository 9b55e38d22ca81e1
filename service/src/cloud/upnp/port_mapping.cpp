#include "cloud/upnp/port_mapping.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "cloud/cs.h"
#include "cloud/cs/socket.h"
#include "cloud/httpc/response.h"
#include "cloud/text.h"
#include "cloud/upnp/igd.h"
#include "common/settings.h"
#include "platform/host_tables.h"
#include "tunnel/host_config.h"
#include "vos/os_int.h"

namespace orx {
namespace {

constexpr uint32_t kExternalPortCount = 8192;  // from kHomeNodePort up
constexpr Seconds kSearchPeriod = 30;
constexpr Seconds kMappedSearchPeriod = 300;
constexpr Seconds kQuietBeforeSearch = 10;
constexpr Seconds kMappingRecheckAge = 800;
constexpr size_t kAddressTextLimit = 68;

enum class RequestId : uint32_t {
    kDescription = 1,
    kExternalAddress = 2,
    kAddTcp = 5,
    kAddUdp = 6,
    kDelete = 7,
    kEntryUdp = 8,
    kEntryTcp = 9,
};

struct UPNP_MAPPING {
    MappingKey key;
    RequestId entryId;
    RequestId addId;
    std::optional<Seconds> mappedAt{};
    uint32_t portsTaken = 0;  // by other hosts, in this round of checks
};

struct State {
    LOCK_NO lock = INT_CreateLock();  // taken by every entry, because the host's thread deletes the mappings
    std::array<UPNP_MAPPING, 2> mappings = {{
        {{.protocol = "UDP"}, RequestId::kEntryUdp, RequestId::kAddUdp},
        {{.protocol = "TCP"}, RequestId::kEntryTcp, RequestId::kAddTcp},
    }};
    bool withdrawn = false;

    Seconds cycleSecond = 0;
    std::optional<Seconds> answeredAt;
    CsSocket ssdp{CsSocket::Purpose::kSsdp};
    platform::Ipv4Address gateway = 0;
    std::optional<platform::Ipv4Address> localAddress;  // towards the gateway

    std::string baseUrl;
    WanService service;
    std::string externalAddress;
    std::string description;
};
PerRun<State> state;

bool Post(RequestId id, HttpRequest request) {
    request.requester = kMidCs;
    request.requesterId = static_cast<uint32_t>(id);
    request.farewell = id == RequestId::kDelete;
    return HTTPC_Request(request) || VOS_Assert(kMidCs);
}

std::string LocalAddressText() { return state->localAddress ? platform::FormatIpv4(*state->localAddress) : ""; }

bool CS_RefreshGateway() {
    const auto gateway = LWIP_GetDefaultGateway();
    if (!gateway) return false;
    state->gateway = gateway->address;

    const auto table = platform::ReadInterfaceAddresses();
    if (!table.Ok()) VOS_Log(kMidCs, "GetIpAddrTable failed with error %d\n", table.error);
    const auto row =
        std::ranges::find(table.rows, gateway->interfaceIndex, &platform::InterfaceAddress::interfaceIndex);
    state->localAddress = row != table.rows.end() ? std::optional(row->address) : std::nullopt;
    return true;
}

bool Search() {
    if (!CS_RefreshGateway()) return VOS_Assert(kMidCs);
    if (state->answeredAt && VOS_Seconds() - *state->answeredAt < kQuietBeforeSearch) return true;
    if (!state->ssdp.Open(platform::SocketKind::kDatagram, kSsdpGroup)) return VOS_Assert(kMidCs);
    if (!state->ssdp.SetMulticastInterface(state->localAddress.value_or(platform::kIpv4Any))) {
        const int error = platform::LastSocketError();
        VOS_Log(kMidCs, "%d:%s", error, platform::SystemErrorText(error).c_str());
    }
    return state->ssdp.Send(AsBytes(kSsdpSearch));
}

bool OnSearchAnswer(platform::Ipv4Address sender, std::string_view datagram) {
    if (sender != state->gateway) {
        VOS_Log(kMidCs, "%08x,%08x", sender, state->gateway);
        return true;
    }
    const auto location = CS_ParseSsdpLocation(datagram);
    if (!location) return true;
    if (!Post(RequestId::kDescription, CS_DescriptionRequest(*location))) return false;
    state->baseUrl = CS_GetBaseUrl(*location);
    state->ssdp.Close();
    return true;
}

bool CS_UpnpGetMappingEntry(const UPNP_MAPPING& mapping) {
    return Post(mapping.entryId, CS_MappingEntryRequest(state->service, mapping.key));
}

bool CS_UpnpAddPortMapping(const UPNP_MAPPING& mapping) {
    if (state->description.empty()) state->description = SETTINGS_Get().appName;
    if (state->description.empty()) state->description = HostSettings().appName;
    return Post(mapping.addId, CS_AddMappingRequest(state->service, mapping.key, kHomeNodePort, LocalAddressText(),
                                                    state->description));
}

void DeleteMapping(const UPNP_MAPPING& mapping) {
    Post(RequestId::kDelete, CS_DeleteMappingRequest(state->service, mapping.key));
}

bool OnDescription(const std::string& body) {
    if (!CS_ReadDescription(body, state->baseUrl, state->service)) return VOS_Assert(kMidCs, "%s", body.c_str());
    return Post(RequestId::kExternalAddress, CS_ExternalAddressRequest(state->service));
}

bool IsMapped(const UPNP_MAPPING& mapping) { return mapping.mappedAt.has_value(); }

bool IsFreshlyMapped(const UPNP_MAPPING& mapping) {
    return mapping.mappedAt && VOS_Seconds() - *mapping.mappedAt < kMappingRecheckAge;
}

bool OnExternalAddress(const std::string& body) {
    const auto element = CS_XmlGetElement(body, "NewExternalIPAddress", kAddressTextLimit);
    if (!element) return VOS_Assert(kMidCs);
    const std::string address(*element);
    if (!CS_IsUsableExternalAddress(address)) return false;

    if (address != state->externalAddress) {
        VOS_Log(kMidCs, "UPNP:External Ip Address %s, %s", address.c_str(), state->service.controlUrl.c_str());
        state->externalAddress = address;
    } else if (std::ranges::all_of(state->mappings, IsFreshlyMapped)) {
        return true;
    }
    for (UPNP_MAPPING& mapping : state->mappings) {
        mapping.portsTaken = 0;
        CS_UpnpGetMappingEntry(mapping);
    }
    return true;
}

bool OnMappingEntry(UPNP_MAPPING& mapping, const std::string& body) {
    const auto holder = CS_XmlGetElement(body, "NewInternalClient", kAddressTextLimit);
    if (!holder) return VOS_Assert(kMidCs, "%s", body.c_str());
    if (*holder == LocalAddressText()) return CS_UpnpAddPortMapping(mapping);

    VOS_Log(kMidCs, "%s:%s", std::string(*holder).c_str(), LocalAddressText().c_str());
    mapping.mappedAt.reset();
    mapping.key.externalPort = kHomeNodePort + (mapping.key.externalPort - kHomeNodePort + 1) % kExternalPortCount;
    if (++mapping.portsTaken >= kExternalPortCount) return VOS_Assert(kMidCs);
    return CS_UpnpGetMappingEntry(mapping);
}

void OnMappingAdded(UPNP_MAPPING& mapping) {
    mapping.mappedAt = VOS_Seconds();
    VOS_Log(kMidCs, "UPNP Protocol:%s %u->%u", mapping.key.protocol, mapping.key.externalPort, kHomeNodePort);
    if (state->withdrawn) DeleteMapping(mapping);
}

void OnAccepted(RequestId id, const std::string& body) {
    for (UPNP_MAPPING& mapping : state->mappings) {
        if (id == mapping.addId) OnMappingAdded(mapping);
        if (id == mapping.entryId && !state->withdrawn) OnMappingEntry(mapping, body);
    }
    if (state->withdrawn) return;
    if (id == RequestId::kDescription) OnDescription(body);
    if (id == RequestId::kExternalAddress) OnExternalAddress(body);
}

void OnRefused(RequestId id, const HttpStatus& status, std::string_view response) {
    // A router that has no such entry says so with an error.
    const auto mapping = std::ranges::find(state->mappings, id, &UPNP_MAPPING::entryId);
    if (mapping != state->mappings.end()) {
        if (!state->withdrawn) CS_UpnpAddPortMapping(*mapping);
        return;
    }
    VOS_Assert(kMidCs, "%d:%d:%s:%s", static_cast<int>(id), status.code, status.reason.c_str(),
               state->service.controlUrl.c_str());
    VOS_Log(kMidCs, "\r\nacResponse[%u][%s:%d]", static_cast<unsigned>(id), std::string(response).c_str(),
            static_cast<int>(response.size()));
}

}  // namespace

bool CS_UpnpInit() { return state.Create().lock != LOCK_NO::kNone; }

void CS_UpnpResetMappings(QvrpAddr ua) {
    const LockGuard guard(state->lock);
    for (UPNP_MAPPING& mapping : state->mappings) {
        mapping.key.externalPort = kHomeNodePort + ua % kExternalPortCount;
        mapping.mappedAt.reset();
    }
}

void CS_UpnpOnSecond() {
    const LockGuard guard(state->lock);
    if (state->withdrawn) return;
    if (state->cycleSecond++ == 0) Search();
    const Seconds period = std::ranges::all_of(state->mappings, IsMapped) ? kMappedSearchPeriod : kSearchPeriod;
    if (state->cycleSecond >= period) state->cycleSecond = 0;
}

bool CS_OnSsdpEvent(const QCOMM_EVENT& event, ByteView datagram) {
    const LockGuard guard(state->lock);
    if (!state->ssdp.Owns(event) || event.event == QcommEvent::kReady) return true;
    if (event.event == QcommEvent::kData) return OnSearchAnswer(event.PeerIpv4(), AsText(datagram));
    state->ssdp.Forget();
    return true;
}

void CS_OnUpnpResponse(uint32_t requesterId, std::string_view response) {
    const LockGuard guard(state->lock);
    state->answeredAt = VOS_Seconds();
    const auto id = static_cast<RequestId>(requesterId);
    const HttpStatus status = HTTPC_GetStatus(response);
    if (status.code != kHttpOk) return OnRefused(id, status, response);
    OnAccepted(id, HTTPC_GetBody(response, kMaxResponseBytes).value_or(""));
}

std::string CS_UpnpDescribeMappings() {
    const LockGuard guard(state->lock);
    std::string ports;
    for (const UPNP_MAPPING& mapping : state->mappings) {
        if (IsMapped(mapping)) ports += Format(",%s:%u:%d", mapping.key.protocol, mapping.key.externalPort, 1);
    }
    return ports.empty() ? "" : "," + state->externalAddress + ports;
}

void CS_UpnpDeletePortMappings() {
    const LockGuard guard(state->lock);
    if (std::exchange(state->withdrawn, true)) return;
    for (const UPNP_MAPPING& mapping : state->mappings) {
        if (IsMapped(mapping)) DeleteMapping(mapping);
    }
}

}  // namespace orx
