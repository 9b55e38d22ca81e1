// Loads the library as a plug-in host does, runs it, stops it and unloads it, several times over. Ends by printing
// how many offline reports the cloud should have had.
//
// usage: lifecycle LIBRARY ACCOUNT CLOUD_NAME CLOUD_ADDRESS CONFIG_SERVERS RENDEZVOUS_SERVERS
#include <pthread.h>
#include <stdatomic.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "orx.h"

#define CHECK(condition)                                            \
    do {                                                            \
        if (!(condition)) {                                         \
            fprintf(stderr, "line %d: %s\n", __LINE__, #condition); \
            exit(EXIT_FAILURE);                                     \
        }                                                           \
    } while (0)

typedef void (*Function)(void);

#ifdef _WIN32
#include <windows.h>

static void* Load(const char* path) { return LoadLibraryA(path); }
static Function Find(void* module, const char* name) { return (Function)GetProcAddress(module, name); }
static bool Unload(void* module, const char* path) { return FreeLibrary(module) && !GetModuleHandleA(path); }
#else
#include <dlfcn.h>

static void* Load(const char* path) { return dlopen(path, RTLD_NOW); }
static Function Find(void* module, const char* name) { return (Function)dlsym(module, name); }
static bool Unload(void* module, const char* path) { return !dlclose(module) && !dlopen(path, RTLD_NOW | RTLD_NOLOAD); }
#endif

static struct { const char *library, *account, *cloudName, *cloudAddress, *servers, *rendezvous; } given;

static void* library;

// The export of that name, with the type that the header gives it.
#define EXPORT(name) ((__typeof__(name)*)Find(library, #name))

static void SleepMs(long ms) { nanosleep(&(struct timespec){.tv_nsec = ms * 1000 * 1000}, NULL); }

static double Seconds(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

static int offlineReports;

static void* Dispatch(void* unused) {
    EXPORT(APP_Run)();
    return unused;
}

static pthread_t StartDispatcher(void) {
    pthread_t dispatcher;
    CHECK(pthread_create(&dispatcher, NULL, Dispatch, NULL) == 0);
    return dispatcher;
}

// What appX_Init answers.
static int Init(void) {
    CHECK(EXPORT(appX_SetAccountInfo)(given.account, "password", 0, 0, 0, 0) == 1);
    CHECK(EXPORT(appX_SetHostIp)(given.cloudName, given.cloudAddress) == 1);
    const char* servers = given.servers;
    CHECK(EXPORT(appX_SetCloudMaintainUpgradeNtsfServerInfo)(servers, servers, servers, given.rendezvous) == 1);
    return EXPORT(appX_Init)();
}

static pthread_t Start(void) {
    CHECK(Init() == 1);
    return StartDispatcher();
}

static int SendPacket(void) {
    static const unsigned char packet[20] = {0};
    return EXPORT(DOWN_NTFY_RecvTunPacket)(packet, sizeof packet);
}

// Of a started library, which then sends its offline report.
static void Stop(void) {
    CHECK(SendPacket() == 1);
    EXPORT(appX_Stop)();
    CHECK(SendPacket() == 0);
    ++offlineReports;
}

// appX_Exit waits for the teardown, but for 5 s at most, the farewells included. A slow machine (the emulated x86 one
// under load) may take longer than that, and then APP_Run returns a little later, which the callers wait for. The
// margin is for a busy machine to run the returning thread.
static void Exit(void) {
    const double start = Seconds();
    EXPORT(appX_Exit)();
    const double taken = Seconds() - start;
    printf("appX_Exit took %.3f s\n", taken);
    CHECK(taken < 6);
}

static void WaitUntilConfigured(void) {
    const time_t deadline = time(NULL) + 90;
    char status[ORX_BROADCAST_SIZE] = "";
    while (strcmp(status, "NOTIFY`CS-Connect") != 0) {
        CHECK(time(NULL) < deadline);
        if (EXPORT(UP_REQ_GetBroadcast)(status) == 0) SleepMs(10);
    }
}

// A host thread that goes on handing over packets and asking for status texts through the teardown.
static struct {
    pthread_t thread;
    atomic_bool exited;
    atomic_bool done;
} host;

static void* KeepCalling(void* unused) {
    int (*const recvTunPacket)(const void*, int) = EXPORT(DOWN_NTFY_RecvTunPacket);
    int (*const getBroadcast)(char*) = EXPORT(UP_REQ_GetBroadcast);
    const unsigned char packet[20] = {0};
    char status[ORX_BROADCAST_SIZE];
    while (!atomic_load(&host.done)) {
        const bool exited = atomic_load(&host.exited);
        const int taken = recvTunPacket(packet, sizeof packet);
        const int moved = getBroadcast(status);
        CHECK(!exited || (taken == 0 && moved == 0));
        // Paced, so that the packets do not take the message blocks that the farewells need.
        nanosleep(&(struct timespec){.tv_nsec = 100 * 1000}, NULL);
    }
    return unused;
}

static void RunInTheDocumentedOrder(void) {
    const pthread_t dispatcher = Start();
    WaitUntilConfigured();
    atomic_store(&host.exited, false);
    atomic_store(&host.done, false);
    CHECK(pthread_create(&host.thread, NULL, KeepCalling, NULL) == 0);
    Stop();
    Exit();
    atomic_store(&host.exited, true);
    CHECK(pthread_join(dispatcher, NULL) == 0);
    EXPORT(appX_Cleanup)();
    atomic_store(&host.done, true);
    CHECK(pthread_join(host.thread, NULL) == 0);
}

// Without an unload in between, a second start works in full or is refused.
static void RunTwice(void) {
    RunInTheDocumentedOrder();
    const int second = Init();
    printf("a second appX_Init in the same load: %d\n", second);
    CHECK(second == 1 || second == 0);
    if (second == 1) {
        const pthread_t dispatcher = StartDispatcher();
        WaitUntilConfigured();
        Stop();
        Exit();
        CHECK(pthread_join(dispatcher, NULL) == 0);
        EXPORT(appX_Cleanup)();
    }
}

static void ExitWhileRunStarts(void) {
    const pthread_t dispatcher = Start();
    Exit();
    CHECK(pthread_join(dispatcher, NULL) == 0);
    EXPORT(appX_Cleanup)();
}

static void ExitBeforeRun(void) {
    CHECK(Init() == 1);
    Exit();
    const double start = Seconds();
    EXPORT(APP_Run)();
    CHECK(Seconds() - start < 1);
    EXPORT(appX_Cleanup)();
}

// APP_Run starts the library again.
static void StopBeforeRun(void) {
    CHECK(Init() == 1);
    Stop();
    const pthread_t dispatcher = StartDispatcher();
    const double deadline = Seconds() + 10;
    while (SendPacket() != 1) {
        CHECK(Seconds() < deadline);
        SleepMs(10);
    }
    Stop();
    Exit();
    CHECK(pthread_join(dispatcher, NULL) == 0);
    EXPORT(appX_Cleanup)();
}

static void FailToStartWithoutServers(void) { CHECK(EXPORT(appX_Init)() == 0); }

static void WithLibraryLoaded(void (*use)(void)) {
    CHECK((library = Load(given.library)));
    use();
    CHECK(Unload(library, given.library));
    // A thread or timer that was left behind now runs into unmapped code.
    SleepMs(500);
}

int main(int argc, char** argv) {
    CHECK(argc == 7);
    given.library = argv[1];
    given.account = argv[2];
    given.cloudName = argv[3];
    given.cloudAddress = argv[4];
    given.servers = argv[5];
    given.rendezvous = argv[6];

    WithLibraryLoaded(RunInTheDocumentedOrder);
    WithLibraryLoaded(FailToStartWithoutServers);
    WithLibraryLoaded(ExitWhileRunStarts);
    WithLibraryLoaded(ExitBeforeRun);
    WithLibraryLoaded(StopBeforeRun);
    WithLibraryLoaded(RunTwice);
    printf("offline reports: %d\n", offlineReports);
    return EXIT_SUCCESS;
}
