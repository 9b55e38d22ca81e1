// What EEPP's device side and its relay share. Dispatcher.
#pragma once

#include "overlay/eepp_frame.h"
#include "transport/qcomm.h"

namespace orx {

// Sends a packet in one frame, or in two to a node that accepts that; to other nodes a long packet is dropped.
bool EEPP_SendToDestination(const EeppRoute& route, ByteView packet);

namespace eepp {

// The device's side.
void CreateDevice();
void RenewDnsBudget();
bool DeliverAnswer(FRAME_CLASS frameClass, MutableBytes packet);

// The home node's side.
bool InitRelay(int phase);
void ExpireDnsQueries();
void RelayRequest(const FRAME_HEADER& frame, ByteView packet);
bool RelayAnswer(const QCOMM_EVENT& event, ByteView datagram);

}  // namespace eepp
}  // namespace orx
