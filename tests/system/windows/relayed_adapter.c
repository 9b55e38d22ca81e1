// An adapter whose packets come and go as datagrams; its name is the UDP port. The other end is rig/adapter_relay.py.
#include <winsock2.h>

#include <stdlib.h>

#include "adapter.h"

enum { kReadWaitMicros = 100 * 1000 };

static SOCKET relay;
static bool connected;

bool AdapterOpen(const char* name) {
    WSADATA details;
    if (WSAStartup(MAKEWORD(2, 2), &details) != 0) return false;
    relay = socket(AF_INET, SOCK_DGRAM, 0);
    const struct sockaddr_in local = {.sin_family = AF_INET, .sin_port = htons((u_short)atoi(name))};
    return bind(relay, (const struct sockaddr*)&local, sizeof local) == 0;
}

size_t AdapterRead(void* packet, size_t capacity) {
    fd_set readable = {1, {relay}};
    if (select(0, &readable, NULL, NULL, &(struct timeval){.tv_usec = kReadWaitMicros}) != 1) return 0;

    struct sockaddr sender;
    int senderSize = sizeof sender;
    const int length = recvfrom(relay, packet, (int)capacity, 0, &sender, &senderSize);
    if (length <= 0) return 0;
    if (!connected) connected = connect(relay, &sender, senderSize) == 0;
    return (size_t)length;
}

void AdapterWrite(const void* packet, size_t length) { send(relay, packet, (int)length, 0); }
