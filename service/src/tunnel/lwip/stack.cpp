#include "tunnel/lwip/stack.h"

#include <lwip/init.h>
#include <lwip/ip4.h>
#include <lwip/netif.h>
#include <lwip/priv/tcp_priv.h>
#include <lwip/stats.h>

#include <array>

#include "tunnel/host_config.h"
#include "tunnel/lwip.h"

namespace orx::glue {
namespace {

constexpr platform::Ipv4Address kNetmask = platform::MakeIpv4(255, 255, 0, 0);

struct Stack {
    netif adapter{};
    void (*output)(MutableBytes packet) = nullptr;
};
PerRun<Stack> stack;

ip4_addr_t ToStackAddress(platform::Ipv4Address address) { return {SwapBytes(address)}; }

err_t LWIP_NetifOutput(netif* /*adapter*/, pbuf* chain, const ip4_addr_t* /*nextHop*/) {
    std::array<uint8_t, kMaxAdapterPacketBytes> buffer;
    if (chain->tot_len <= buffer.size()) {
        stack->output(std::span(buffer).first(pbuf_copy_partial(chain, buffer.data(), chain->tot_len, 0)));
    }
    return ERR_OK;
}

err_t SetUpInterface(netif* adapter) {
    adapter->name[0] = 't';
    adapter->name[1] = 'n';
    adapter->output = LWIP_NetifOutput;
    return ERR_OK;
}

// lwIP keeps its state in globals, and lwip_init renews only the heap and the pools' free lists.
void ForgetEarlierRun() {
    for (tcp_pcb** list : tcp_pcb_lists) *list = nullptr;
    netif_list = nullptr;
    netif_default = nullptr;
    for (stats_mem* pool : lwip_stats.memp) {
        if (pool != nullptr) pool->used = 0;
    }
}

}  // namespace

bool StartStack(void (*output)(MutableBytes packet)) {
    if (!stack) stack.Create();
    stack->output = output;
    ForgetEarlierRun();
    lwip_init();

    const ip4_addr_t address = ToStackAddress(kTunAdapterAddress);
    const ip4_addr_t netmask = ToStackAddress(kNetmask);
    const ip4_addr_t gateway = ToStackAddress(kTunGatewayAddress);
    netif* adapter = netif_add(&stack->adapter, &address, &netmask, &gateway, nullptr, SetUpInterface, ip4_input);
    if (adapter == nullptr) return false;
    netif_set_default(adapter);
    netif_set_up(adapter);
    netif_set_link_up(adapter);
    return true;
}

bool InputToStack(ByteView packet) {
    const auto length = static_cast<u16_t>(packet.size());
    pbuf* chain = pbuf_alloc(PBUF_RAW, length, PBUF_POOL);
    if (chain == nullptr) return false;
    pbuf_take(chain, packet.data(), length);
    stack->adapter.input(chain, &stack->adapter);
    return true;
}

void RunStackTimer() { tcp_tmr(); }

}  // namespace orx::glue

namespace orx {

StackUsage LWIP_GetStackUsage() {
    if (!glue::stack) return {};
    return {.connections = lwip_stats.memp[MEMP_TCP_PCB]->used, .segments = lwip_stats.memp[MEMP_TCP_SEG]->used};
}

}  // namespace orx
