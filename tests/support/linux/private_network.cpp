#include "support/linux/private_network.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace orx::test {

PrivateNetwork::PrivateNetwork() : original_(open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC)) {
    if (original_ < 0 || unshare(CLONE_NEWNET) != 0) throw std::runtime_error("a private network needs root");
    Ip("link set lo up");
}

PrivateNetwork::~PrivateNetwork() {
    setns(original_, CLONE_NEWNET);
    close(original_);
}

std::string PrivateNetwork::Ip(const std::string& commands) const {
    std::FILE* program = popen(("echo '" + commands + "' | PATH=$PATH:/sbin ip -batch - 2>&1").c_str(), "r");
    if (program == nullptr) throw std::runtime_error("cannot start ip");
    std::string output;
    for (int c = 0; (c = std::fgetc(program)) != EOF;) output += static_cast<char>(c);
    if (pclose(program) != 0) throw std::runtime_error("ip failed: " + output);
    return output;
}

}  // namespace orx::test
