#pragma once

#include <string>

namespace orx::test {

// While it exists, the calling thread and the threads and programs it starts are in a network of their own, which
// has nothing but loopback. Throws when that cannot be arranged, so a test never goes on in the machine's network.
class PrivateNetwork {
public:
    PrivateNetwork();
    PrivateNetwork(const PrivateNetwork&) = delete;
    PrivateNetwork& operator=(const PrivateNetwork&) = delete;
    ~PrivateNetwork();

    // Runs the `ip` program, with one command to a line, and returns what it printed. Throws if a command fails.
    std::string Ip(const std::string& commands) const;

private:
    int original_;
};

}  // namespace orx::test
