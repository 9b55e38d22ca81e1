// The smallest real host: it runs one node until Ctrl-C. What the node is, the cloud decides.
//
// The library logs to standard output, so the status texts go to standard error.
#include <pthread.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "adapter.h"
#include "options.h"
#include "orx.h"

enum { kMaxPacketBytes = 1500, kStatusPollNs = 100 * 1000 * 1000 };

static atomic_bool stopping;

static void OnInterrupt(int signalNumber) {
    (void)signalNumber;
    stopping = true;
}

static bool Configure(const Options* options) {
    appX_SetAppName("orx_host");
    appX_SetAppVersion("1.0");
    appX_SetDeviceInfo(options->deviceId, NULL, NULL, NULL);
    appX_SetHttpcCloudAgentEnable(!options->direct);
    // The maintenance and upgrade lists must not be empty, but only name addresses to keep out of the tunnel.
    const char* servers = options->configServers;
    return appX_SetAccountInfo(options->account, options->password, 0, 0, 0, 0) == 1 &&
           appX_SetHostIp(options->cloudName, options->cloudAddresses) == 1 &&
           appX_SetCloudMaintainUpgradeNtsfServerInfo(servers, servers, servers, options->rendezvousServers) == 1;
}

static void* Dispatch(void* unused) {
    APP_Run();
    return unused;
}

static void OnPacketFromLibrary(const uint8_t* packet, uint32_t length) { AdapterWrite(packet, length); }

static void* PassPacketsToLibrary(void* unused) {
    unsigned char packet[kMaxPacketBytes];
    while (!stopping) {
        const size_t length = AdapterRead(packet, sizeof packet);
        if (length > 0) DOWN_NTFY_RecvTunPacket(packet, (int)length);
    }
    return unused;
}

static void PrintStatusUntilInterrupted(void) {
    char status[ORX_BROADCAST_SIZE];
    while (!stopping) {
        while (UP_REQ_GetBroadcast(status) > 0) fprintf(stderr, "%s\n", status);
        nanosleep(&(struct timespec){.tv_nsec = kStatusPollNs}, NULL);
    }
}

static void Require(bool done, const char* complaint) {
    if (done) return;
    fprintf(stderr, "%s\n", complaint);
    exit(EXIT_FAILURE);
}

static pthread_t StartThread(void* (*function)(void*)) {
    pthread_t thread;
    Require(pthread_create(&thread, NULL, function, NULL) == 0, "Cannot start a thread.");
    return thread;
}

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, &options)) return EXIT_FAILURE;
    setvbuf(stdout, NULL, _IONBF, 0);
    setvbuf(stderr, NULL, _IONBF, 0);
    signal(SIGINT, OnInterrupt);
    signal(SIGTERM, OnInterrupt);

    Require(Configure(&options), "The library refused an option.");
    if (options.adapter) {
        if (!AdapterOpen(options.adapter)) return EXIT_FAILURE;
        appX_SetTunWriteCallback(OnPacketFromLibrary);
    }
    Require(appX_Init() == 1, "The library did not start; its log says why.");
    const pthread_t dispatcher = StartThread(Dispatch);
    const pthread_t reader = options.adapter ? StartThread(PassPacketsToLibrary) : 0;

    PrintStatusUntilInterrupted();

    appX_Stop();
    appX_Exit();
    pthread_join(dispatcher, NULL);
    if (options.adapter) pthread_join(reader, NULL);
    appX_Cleanup();
    return EXIT_SUCCESS;
}
