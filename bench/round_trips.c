// Small exchanges with an echo server, as many as fit into the given time. Prints one number.
//
// usage: round_trips serve ADDRESS
//        round_trips ping ADDRESS SECONDS       the median microseconds for one byte there and back over TCP
//        round_trips connect ADDRESS SECONDS    connections a second, each with one such exchange
//        round_trips datagrams ADDRESS SECONDS  small UDP datagrams echoed a second
#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

enum {
    kEchoPort = 7,
    kMaxPings = 1 << 20,
    kDatagramBytes = 64,
    kDatagramsInFlight = 64,
    kDatagramLostAfterUs = 20000,
};

static struct sockaddr_in server = {.sin_family = AF_INET};

static void Require(bool done, const char* what) {
    if (done) return;
    perror(what);
    exit(EXIT_FAILURE);
}

static double Now(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

static int Open(int kind, int (*attach)(int, const struct sockaddr*, socklen_t)) {
    const int opened = socket(AF_INET, kind, 0);
    if (kind == SOCK_STREAM) setsockopt(opened, IPPROTO_TCP, TCP_NODELAY, &(int){1}, sizeof(int));
    Require(attach(opened, (const struct sockaddr*)&server, sizeof server) == 0, "open");
    return opened;
}

_Noreturn static void EchoDatagrams(int bound) {
    for (char datagram[kDatagramBytes];;) {
        struct sockaddr sender;
        socklen_t senderLength = sizeof sender;
        const ssize_t length = recvfrom(bound, datagram, sizeof datagram, 0, &sender, &senderLength);
        if (length >= 0) sendto(bound, datagram, (size_t)length, 0, &sender, senderLength);
    }
}

static void* EchoConnections(void* listener) {
    for (char byte;;) {
        const int client = accept(*(int*)listener, NULL, NULL);
        while (recv(client, &byte, 1, 0) == 1) send(client, &byte, 1, MSG_NOSIGNAL);
        close(client);
    }
    return NULL;
}

_Noreturn static void Serve(void) {
    const int datagrams = Open(SOCK_DGRAM, bind);
    int listener = Open(SOCK_STREAM, bind);
    Require(listen(listener, SOMAXCONN) == 0, "listen");
    // Two, so that a close that is still on its way does not hold up the next connection.
    pthread_t threads[2];
    for (int i = 0; i < 2; ++i) Require(pthread_create(&threads[i], NULL, EchoConnections, &listener) == 0, "thread");
    EchoDatagrams(datagrams);
}

static void Exchange(int connection) {
    char byte = 0;
    Require(send(connection, &byte, 1, 0) == 1 && recv(connection, &byte, 1, 0) == 1, "exchange");
}

static int Compare(const void* a, const void* b) {
    return (*(const double*)a > *(const double*)b) - (*(const double*)a < *(const double*)b);
}

static double Ping(double seconds) {
    static double times[kMaxPings];
    const int connection = Open(SOCK_STREAM, connect);
    Exchange(connection);
    size_t count = 0;
    for (const double end = Now() + seconds; Now() < end && count < kMaxPings;) {
        const double start = Now();
        Exchange(connection);
        times[count++] = Now() - start;
    }
    qsort(times, count, sizeof *times, Compare);
    return times[count / 2] * 1e6;
}

static double Connect(double seconds) {
    long count = 0;
    const double start = Now();
    for (; Now() < start + seconds; ++count) {
        const int connection = Open(SOCK_STREAM, connect);
        Exchange(connection);
        close(connection);
    }
    return (double)count / (Now() - start);
}

static double Datagrams(double seconds) {
    const int connection = Open(SOCK_DGRAM, connect);
    const struct timeval patience = {.tv_usec = kDatagramLostAfterUs};
    setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    char datagram[kDatagramBytes] = {0};
    long count = 0;
    int inFlight = 0;
    const double start = Now();
    while (Now() < start + seconds) {
        for (; inFlight < kDatagramsInFlight; ++inFlight) send(connection, datagram, sizeof datagram, 0);
        const bool echoed = recv(connection, datagram, sizeof datagram, 0) > 0;
        count += echoed;
        inFlight = echoed ? inFlight - 1 : 0;
    }
    return (double)count / (Now() - start);
}

int main(int argc, char** argv) {
    static const struct {
        const char* name;
        double (*run)(double seconds);
    } clients[] = {{"ping", Ping}, {"connect", Connect}, {"datagrams", Datagrams}};

    server.sin_port = htons(kEchoPort);
    const bool hasAddress = argc >= 3 && inet_pton(AF_INET, argv[2], &server.sin_addr) == 1;
    if (hasAddress && strcmp(argv[1], "serve") == 0) Serve();
    for (size_t i = 0; hasAddress && argc == 4 && i < sizeof clients / sizeof *clients; ++i) {
        if (strcmp(argv[1], clients[i].name) != 0) continue;
        printf("%f\n", clients[i].run(atof(argv[3])));
        return EXIT_SUCCESS;
    }
    fputs("usage: round_trips serve ADDRESS | round_trips ping|connect|datagrams ADDRESS SECONDS\n", stderr);
    return EXIT_FAILURE;
}
