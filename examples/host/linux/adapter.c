#include "adapter.h"

#include <fcntl.h>
#include <linux/if_tun.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

// On Linux the alias stands in for the description.
#define DESCRIPTION "TAP-Windows Adapter"

enum {
    kReadWaitMs = 100,
    kQueuedPackets = 8192,  // room for a burst from hundreds of connections
};

static int tun = -1;

static bool CreateTun(const char* name) {
    struct ifreq request = {.ifr_flags = IFF_TUN | IFF_NO_PI};
    snprintf(request.ifr_name, sizeof request.ifr_name, "%s", name);
    tun = open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
    return tun >= 0 && ioctl(tun, TUNSETIFF, &request) == 0;
}

static bool DescribeAndRaise(const char* name) {
    const struct {
        struct nlmsghdr header;
        struct ifinfomsg link;
        struct rtattr queueAttribute;
        uint32_t queueLength;
        struct rtattr aliasAttribute;
        char alias[RTA_ALIGN(sizeof DESCRIPTION)];
    } request = {
        .header = {.nlmsg_len = sizeof request, .nlmsg_type = RTM_SETLINK, .nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK},
        .link = {.ifi_index = (int)if_nametoindex(name), .ifi_flags = IFF_UP, .ifi_change = IFF_UP},
        .queueAttribute = {.rta_len = RTA_LENGTH(sizeof(uint32_t)), .rta_type = IFLA_TXQLEN},
        .queueLength = kQueuedPackets,
        .aliasAttribute = {.rta_len = RTA_LENGTH(sizeof DESCRIPTION - 1), .rta_type = IFLA_IFALIAS},
        .alias = DESCRIPTION,
    };
    struct {
        struct nlmsghdr header;
        struct nlmsgerr result;
    } answer;

    const int kernel = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (kernel < 0) return false;
    const bool done = send(kernel, &request, sizeof request, 0) > 0 && recv(kernel, &answer, sizeof answer, 0) > 0 &&
                      answer.result.error == 0;
    close(kernel);
    return done;
}

bool AdapterOpen(const char* name) {
    if (CreateTun(name) && DescribeAndRaise(name)) return true;
    perror("Cannot create the TUN adapter");
    return false;
}

size_t AdapterRead(void* packet, size_t capacity) {
    // Under load a packet is waiting, and this one call is all it costs.
    const ssize_t length = read(tun, packet, capacity);
    if (length > 0) return (size_t)length;
    poll(&(struct pollfd){.fd = tun, .events = POLLIN}, 1, kReadWaitMs);
    return 0;
}

void AdapterWrite(const void* packet, size_t length) {
    const ssize_t written = write(tun, packet, length);
    (void)written;
}
