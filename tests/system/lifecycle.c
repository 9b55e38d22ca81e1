// Loads the library as a plug-in host does, runs it, stops it and unloads it, several times over.
//
// usage: lifecycle LIBRARY ACCOUNT CLOUD_NAME CLOUD_ADDRESS CONFIG_SERVERS RENDEZVOUS_SERVERS
#include <pthread.h>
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

static void* Dispatch(void* unused) {
    EXPORT(APP_Run)();
    return unused;
}

static pthread_t Start(void) {
    CHECK(EXPORT(appX_SetAccountInfo)(given.account, "password", 0, 0, 0, 0) == 1);
    CHECK(EXPORT(appX_SetHostIp)(given.cloudName, given.cloudAddress) == 1);
    const char* servers = given.servers;
    CHECK(EXPORT(appX_SetCloudMaintainUpgradeNtsfServerInfo)(servers, servers, servers, given.rendezvous) == 1);
    CHECK(EXPORT(appX_Init)() == 1);
    pthread_t dispatcher;
    CHECK(pthread_create(&dispatcher, NULL, Dispatch, NULL) == 0);
    return dispatcher;
}

static void WaitUntilConfigured(void) {
    const time_t deadline = time(NULL) + 90;
    char status[ORX_BROADCAST_SIZE] = "";
    while (strcmp(status, "NOTIFY`CS-Connect") != 0) {
        CHECK(time(NULL) < deadline);
        if (EXPORT(UP_REQ_GetBroadcast)(status) == 0) SleepMs(10);
    }
}

static void RunInTheDocumentedOrder(void) {
    const pthread_t dispatcher = Start();
    WaitUntilConfigured();
    unsigned char packet[20] = {0};
    CHECK(EXPORT(DOWN_NTFY_RecvTunPacket)(packet, sizeof packet) == 1);
    EXPORT(appX_Stop)();
    CHECK(EXPORT(DOWN_NTFY_RecvTunPacket)(packet, sizeof packet) == 0);
    EXPORT(appX_Exit)();
    CHECK(pthread_join(dispatcher, NULL) == 0);
    EXPORT(appX_Cleanup)();
}

static void ExitWhileRunStarts(void) {
    const pthread_t dispatcher = Start();
    EXPORT(appX_Exit)();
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
    WithLibraryLoaded(RunInTheDocumentedOrder);
    return EXIT_SUCCESS;
}
