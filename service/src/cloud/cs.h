// CS: the client of the configuration server. It fetches the node's configuration, starts the overlay with it, keeps
// the session alive and, on a home node, keeps the router's port mappings.
//
// Everything runs on the dispatcher unless a line says otherwise. Register as kMidCs.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/address.h"
#include "vos/os_clock.h"
#include "vos/os_root.h"

namespace orx {

// Each list is "address,port,port;..." and may be null; outside the cloud list the ports may be left out. False after
// an assert line unless all four are well formed and not empty. Before start-up; the lists outlive a run.
bool CS_SetServerLists(const char* cloud, const char* maintain, const char* upgrade, const char* ntsf);

// Fails when the cloud list is empty.
bool CS_Init(int phase);
bool CS_OnMessage(MsgPtr& message);

// Asks for the configuration again, at once.
void CS_Reconnect();

// The first server of the NTSF list. Any thread.
std::optional<platform::Endpoint> CS_GetRendezvousServer();

// The servers and peers of the first configuration, which must stay outside the tunnel. Any thread.
std::vector<platform::Ipv4Address> CS_GetExceptionIps();

struct CsStatus {
    bool connected = false;    // the server answers
    Seconds configuredAt = 0;  // when a configuration was last accepted
    std::string summary;       // of the applied configuration
};
// Any thread.
CsStatus CS_GetStatus();

// Asks the router to delete this node's port mappings, as farewells (httpc.h), and makes no more in this run.
// A repeat does nothing. Any thread.
void CS_UpnpDeletePortMappings();

}  // namespace orx
