// A TUN interface that gives every packet back after a fixed time, or loses it. Unlike the tests' relay it keeps up
// with a gigabit, and unlike a firewall rule it loses single packets, not the bursts that TCP hands to a veth.
//
// usage: long_link INTERFACE DELAY_MS LOSS_PERCENT
#define _GNU_SOURCE
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

enum { kMaxPacketBytes = 1500, kMaxHeld = 1 << 16, kNanosPerSecond = 1000000000 };

typedef struct {
    int64_t dueNs;
    ssize_t length;
    char bytes[kMaxPacketBytes];
} Packet;

static Packet held[kMaxHeld];

static int64_t NowNs(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (int64_t)now.tv_sec * kNanosPerSecond + now.tv_nsec;
}

static void AwaitInput(int tun, const Packet* oldest) {
    const int64_t waitNs = oldest != NULL ? oldest->dueNs - NowNs() : kNanosPerSecond;
    const struct timespec limit = {waitNs / kNanosPerSecond, waitNs % kNanosPerSecond};
    if (waitNs > 0) ppoll(&(struct pollfd){.fd = tun, .events = POLLIN}, 1, &limit, NULL);
}

_Noreturn static void Relay(int tun, int64_t delayNs, double lossShare) {
    for (uint64_t head = 0, tail = 0;;) {
        for (; head < tail && held[head % kMaxHeld].dueNs <= NowNs(); ++head) {
            const Packet* due = &held[head % kMaxHeld];
            if (write(tun, due->bytes, (size_t)due->length) < 0) perror("write");
        }
        if (tail - head == kMaxHeld) continue;
        Packet* packet = &held[tail % kMaxHeld];
        packet->length = read(tun, packet->bytes, sizeof packet->bytes);
        packet->dueNs = NowNs() + delayNs;
        if (packet->length <= 0) {
            AwaitInput(tun, head < tail ? &held[head % kMaxHeld] : NULL);
        } else if (drand48() >= lossShare) {
            ++tail;
        }
    }
}

int main(int argc, char** argv) {
    if (argc != 4) {
        fputs("usage: long_link INTERFACE DELAY_MS LOSS_PERCENT\n", stderr);
        return EXIT_FAILURE;
    }
    struct ifreq request = {.ifr_flags = IFF_TUN | IFF_NO_PI};
    snprintf(request.ifr_name, sizeof request.ifr_name, "%s", argv[1]);
    const int tun = open("/dev/net/tun", O_RDWR | O_NONBLOCK);
    if (tun < 0 || ioctl(tun, TUNSETIFF, &request) != 0) {
        perror("Cannot create the TUN interface");
        return EXIT_FAILURE;
    }
    srand48(NowNs());
    Relay(tun, (int64_t)(atof(argv[2]) * 1e6), atof(argv[3]) / 100);
}
