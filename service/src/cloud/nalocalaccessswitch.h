// The local-access switch: the cloud's word on which devices may reach the home node's own network, and what counts as
// that network. Until the cloud has spoken, no device may.
//
// Any thread may call the functions, from DEV_MON's start-up to the teardown.
#pragma once

#include <string_view>

#include "platform/address.h"
#include "qvrp_addr.h"

namespace orx {

// For DEV_MON's tables phase.
bool NA_LOCAL_ACCESS_Init();

// Takes the switch and the whitelist from the permission service's HTTP response. False, and no change, for a refusal
// or a malformed one.
bool NA_LOCAL_ACCESS_HandleResponse(std::string_view response);

// Reads the subnets of the host's Ethernet and wireless adapters anew.
void NA_LOCAL_ACCESS_RefreshSubnets();

// Whether every device may reach local addresses.
bool get_local_access_switch();

// Whether `address` (host order) is the host itself, private, link-local, multicast or in an adapter's subnet.
bool is_local_ip(platform::Ipv4Address address);

bool NA_LOCAL_ACCESS_IsWhitelisted(QvrpAddr device);

}  // namespace orx
