#include "shell/base_init.h"

#include <openssl/ssl.h>

#include "cloud/cs.h"
#include "cloud/devmon.h"
#include "cloud/httpc.h"
#include "cloud/nalocalaccessswitch.h"
#include "common/hash.h"
#include "common/up_req.h"
#include "overlay/dtct.h"
#include "overlay/eetb.h"
#include "overlay/qvrp.h"
#include "overlay/qvtp.h"
#include "shell/down_ntfy.h"
#include "transport/ctrans_ack.h"
#include "transport/ctransaction.h"
#include "transport/ipv6helper.h"
#include "transport/natt.h"
#include "transport/qcomm.h"
#include "transport/qsock.h"
#include "transport/qtcp_event.h"
#include "transport/qudt_event.h"
#include "tunnel/eeap.h"
#include "tunnel/eepp.h"
#include "tunnel/host_config.h"
#include "tunnel/local_access.h"
#include "tunnel/lwip.h"
#include "tunnel/qdns.h"
#include "tunnel/qproxy.h"
#include "vos/os_demands.h"
#include "vos/os_root.h"

namespace orx {
namespace {

struct Module {
    MID mid;
    PhaseFunction onPhase;
    MessageHandler onMessage;
};

constexpr Module kPacketPathModules[] = {
    {kMidQproxy, QPROXY_Init, QPROXY_OnMessage}, {kMidEeap, EEAP_Init, EEAP_OnMessage},
    {kMidEetb, EETB_Init, EETB_OnMessage},       {kMidEepp, EEPP_Init, EEPP_OnMessage},
    {kMidQvrp, QVRP_Init, QVRP_OnMessage},       {kMidQvtp, QVTP_Init, QVTP_OnMessage},
    {kMidLwip, LWIP_Init, LWIP_OnMessage},
};

constexpr Module kOtherModules[] = {
    {kMidCtrans, CTRANS_Init, nullptr},
    {kMidCtransAck, CTRANS_ACK_Init, nullptr},
    {kMidHash, HASH_Init, nullptr},
    {kMidQdns, QDNS_Init, QDNS_OnMessage},
    {kMidDtct, DTCT_Init, DTCT_OnMessage},
    {kMidNatt, NATT_Init, NATT_OnMessage},
    {kMidCs, CS_Init, CS_OnMessage},
    {kMidQtcp, QTCP_Init, QTCP_OnMessage},
    {kMidQudt, QUDT_Init, QUDT_OnMessage},
    {kMidQcomm, QCOMM_Init, QCOMM_OnMessage},
    {kMidUpReq, UP_REQ_Init, UP_REQ_OnMessage},
    {kMidDownNotify, nullptr, DOWN_NTFY_OnMessage},
    {kMidDevMon, DEV_MON_Init, DEV_MON_OnMessage},
    {kMidQsock, QSOCK_Init, QSOCK_OnMessage},
    {kMidHttpc, HTTPC_Init, HTTPC_OnMessage},
};

// Some of these ids belong to no module; they keep their names for the log.
constexpr struct {
    uint16_t mid;
    const char* name;
} kModuleNames[] = {
    {12, "app queue"},
    {13, "FIFO queue"},
    {15, "comm transaction"},
    {16, "comm transaction ack"},
    {17, "hash"},
    {18, "ip stack"},
    {19, "pcap"},
    {20, "db"},
    {21, "db api"},
    {22, "web server"},
    {23, "cli"},
    {24, "network management"},
    {25, "QPROXY"},
    {26, "EEAP"},
    {27, "EETB"},
    {28, "EEPP"},
    {29, "QVRP"},
    {30, "QVTP"},
    {31, "QDNS"},
    {32, "DTCT"},
    {33, "NATT"},
    {34, "NTSF"},
    {35, "USCP"},
    {36, "CS"},
    {37, "QDHCP"},
    {38, "BLOCK OPERATION"},
    {40, "QTCP"},
    {41, "QUDT"},
    {42, "QUDP"},
    {43, "LWIP"},
    {44, "TUN"},
    {45, "QTEST"},
    {46, "QCOMM"},
    {47, "UDHCPC"},
    {48, "UP_REQ"},
    {49, "DOWN_NOTIFY"},
    {50, "DEV_MON"},
    {51, "QSOCK"},
    {52, "HTTPC"},
    {53, "MCAST"},
    {54, "USCP_CLIENT"},
};

void APP_SetModuleNames() {
    for (const auto& [mid, name] : kModuleNames) VOS_SetModuleName(MID{mid}, name);
}

bool APP_RegisterModules() {
    for (const MID mid :
         {kMidSystem, kMidMemory, kMidPrint, kMidAssert, kMidBlock, kMidMessage, kMidTimer, kMidSecondSystem}) {
        VOS_SetModuleQuota(mid, kApplicationQuota);
    }
    for (const auto& [mid, onPhase, onMessage] : kPacketPathModules) {
        if (!VOS_RegisterScaledModule(mid, onPhase, onMessage)) return false;
    }
    for (const auto& [mid, onPhase, onMessage] : kOtherModules) {
        if (!VOS_RegisterModule(mid, onPhase, onMessage, kApplicationQuota)) return false;
    }
    return true;
}

void ConnectLayers() {
    NATT_SetHooks({.rendezvousServer = CS_GetRendezvousServer, .addHostRoute = LWIP_AddHostRoute});
    DTCT_SetHooks(
        {.startProxy = QPROXY_Start, .flushDnsCache = QDNS_FlushCache, .reconnectConfigServer = CS_Reconnect});
    LWIP_SetHostConfigHooks({.bypassAddresses = CS_GetExceptionIps});
    LOCAL_ACCESS_SetHooks({
        .isOpenToAll = get_local_access_switch,
        .isLocalAddress = is_local_ip,
        .isWhitelisted = NA_LOCAL_ACCESS_IsWhitelisted,
    });
}

}  // namespace

bool APP_BaseInit() {
    // OpenSSL does this once in a process, however often it is asked.
    if (OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr) != 1) {
        return VOS_Assert(kMidSystem);
    }
    VOS_SetDefaultConfig();
    VOS_Log(kMidSystem, "\r\nSystem base initial...(Mid number = %u)\r\n", MAX_MID_NUM);
    VOS_ReserveSharedDemands();
    VOS_SetSystemModuleNames();
    APP_SetModuleNames();
    ConnectLayers();

    // Ahead of the phases, since the last one starts threads that map addresses.
    IPV6_Init();
    return VOS_RegisterSystemModules() && APP_RegisterModules() && VOS_SystemInit();
}

}  // namespace orx
