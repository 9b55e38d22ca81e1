#include "options.h"

#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>

static const char kUsage[] =
    "usage: ORX_PASSWORD=... orx_host OPTION...\n"
    "  --account NAME\n"
    "  --cloud-name NAME              the cloud's HTTPS host\n"
    "  --cloud-addresses IP[:PORT],...\n"
    "  --config-servers IP,UDP_PORT,TCP_PORT;...\n"
    "  --rendezvous IP,PORT,PORT;...\n"
    "optional:\n"
    "  --device-id TEXT\n"
    "  --direct                       ask the configuration servers themselves, unencrypted\n"
    "  --adapter NAME                 be a device, with a new TUN adapter of this name (Linux)\n";

static const struct option kOptions[] = {
    {"account", required_argument, NULL, 'a'},
    {"cloud-name", required_argument, NULL, 'n'},
    {"cloud-addresses", required_argument, NULL, 'c'},
    {"config-servers", required_argument, NULL, 's'},
    {"rendezvous", required_argument, NULL, 'r'},
    {"device-id", required_argument, NULL, 'i'},
    {"direct", no_argument, NULL, 'd'},
    {"adapter", required_argument, NULL, 't'},
    {0},
};

static bool ReadArguments(int argc, char** argv, Options* options) {
    for (int option; (option = getopt_long(argc, argv, "", kOptions, NULL)) != -1;) {
        switch (option) {
            case 'a': options->account = optarg; break;
            case 'n': options->cloudName = optarg; break;
            case 'c': options->cloudAddresses = optarg; break;
            case 's': options->configServers = optarg; break;
            case 'r': options->rendezvousServers = optarg; break;
            case 'i': options->deviceId = optarg; break;
            case 'd': options->direct = true; break;
            case 't': options->adapter = optarg; break;
            default: return false;
        }
    }
    return optind == argc;
}

static bool IsComplete(const Options* options) {
    return options->account && options->password && options->cloudName && options->cloudAddresses &&
           options->configServers && options->rendezvousServers;
}

bool ParseOptions(int argc, char** argv, Options* options) {
    // The password is not an argument, because every user of the machine can read those.
    *options = (Options){.password = getenv("ORX_PASSWORD")};
    if (ReadArguments(argc, argv, options) && IsComplete(options)) return true;
    fputs(kUsage, stderr);
    return false;
}
