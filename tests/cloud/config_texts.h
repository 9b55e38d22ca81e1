// Configuration texts. Node 1.0.0.1 is a transit node, 1.0.1.0 a home node and 1.0.2.0 its device.
#pragma once

#include <string>

namespace orx::test {

inline std::string RouteGroup(const std::string& local, const std::string& remoteNa, const std::string& ports = "0,0") {
    return "{route," + local + "," + remoteNa + "," + ports + ",0,0,0,0,0,0,0,0,0,0,0,0,0,0}";
}

// A route to `dest` through `peer`, and a TCP connection to that peer.
inline std::string Via(const std::string& dest, const std::string& peer, const std::string& addressAndPort) {
    const size_t colon = addressAndPort.find(':');
    return "{qvrp_route," + dest + "," + peer + ",1}{connection," + peer + "," + addressAndPort.substr(0, colon) +
           ",1," + addressAndPort.substr(colon + 1) + ",1,0}";
}

inline const std::string kTransitConfig = RouteGroup("1.0.0.1", "0.0.0.0", "7000,7001");
inline const std::string kHomeConfig =
    RouteGroup("1.0.1.0", "255.255.0.255") + Via("255.255.0.255", "1.0.0.1", "127.0.1.1:7001");
inline const std::string kDeviceConfig = RouteGroup("1.0.2.0", "1.0.1.1") + Via("1.0.1.1", "1.0.0.1", "127.0.1.1:7001");

}  // namespace orx::test
