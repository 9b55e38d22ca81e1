// The command line. The texts point into it and into the environment.
#pragma once

#include <stdbool.h>

typedef struct {
    const char* account;
    const char* password;
    const char* deviceId;
    const char* cloudName;
    const char* cloudAddresses;
    const char* configServers;
    const char* rendezvousServers;
    const char* adapter;  // null on a home or transit node
    bool direct;
} Options;

// Prints the usage and returns false when something is unknown or missing.
bool ParseOptions(int argc, char** argv, Options* options);
