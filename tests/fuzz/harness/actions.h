// The steps that the inputs of a live node are made of. Most supply the lengths, sequence numbers and keys that a
// mutation would hardly guess, and leave every other byte to the input. A first byte chooses among the open wires.
#pragma once

#include "harness/wires.h"

namespace orx::fuzz {

// Among the open wires of that owner and kind, counting from the newest; null when there is none.
Wire* PickWire(ByteReader& in, MID owner, Wire::Kind kind);

// Raw bytes on a connection.
template <MID kOwner>
void Stream(ByteReader& in) {
    if (Wire* wire = PickWire(in, kOwner, Wire::Kind::kStream)) wire->Deliver(in.Rest());
}

// A datagram from where the socket last sent to or from elsewhere: raw, or as the changes to what it last sent.
void SendDatagram(Wire& socket, ByteReader& in);
template <MID kOwner>
void Datagram(ByteReader& in) {
    if (Wire* socket = PickWire(in, kOwner, Wire::Kind::kDatagram)) SendDatagram(*socket, in);
}

// Any wire accepts, connects, closes, fails, or has its far end stop or resume reading.
void Disturb(ByteReader& in);

// Overlay links

void LinkDatagram(ByteReader& in);
// Any payload in a sound frame between known nodes.
void Frame(ByteReader& in);
// A run of channel segments with consecutive packet numbers and true data lengths.
void Segments(ByteReader& in);
// A frame of class 6 or 7 whose packet has true lengths.
void PacketFrame(ByteReader& in);
// The node's last frame of a class, sent back with changes.
void EchoFrame(ByteReader& in);
// `changes` are XORed in from the flags on. Does nothing unless the node has sent a frame of that class since.
void Answer(Wire& link, FRAME_CLASS frameClass, ByteView changes);

// The adapter

void AdapterPacket(ByteReader& in);
// A run of TCP segments on one of a few connections, with numbers relative to the stack's last packet on it.
void AdapterTcp(ByteReader& in);
void AdapterUdp(ByteReader& in);

void OnAdapterWrite(const uint8_t* packet, uint32_t length);
void ForgetHostConnections();

}  // namespace orx::fuzz
