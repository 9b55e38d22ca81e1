// The socket API of the UDT transport: a reliable byte stream over UDP, with a second stream of datagrams beside it.
//
// Any thread may call any function, and none throws. A failure answers -1 and leaves its ErrorCode for
// getlasterror_code; success answers 0 unless said otherwise. Readiness is reported through udt/event_slots.h.
#pragma once

#include "bytes.h"
#include "platform/address.h"
#include "platform/socket.h"
#include "udt/types.h"

namespace orx::udt {

// A new socket; the first one starts the transport. An IPv6 socket serves IPv4 peers too, under mapped addresses.
UDTSOCKET socket(platform::Family family);

// Closes every socket, joins every thread of the transport and frees its memory. The next `socket` starts it again.
// Harmless when the transport is not running. Not to be called while the library is being unloaded.
void cleanup();

// Ends every wait for room in the transport's ports, now and until cleanup, so that the closes of an exit are quick
// whichever thread makes them. Harmless when the transport is not running.
void interrupt();

// Port 0 lets the system choose. Sockets bound to one port share one UDP socket.
int bind(UDTSOCKET u, const platform::Endpoint& local);

// Binds to a bound UDP socket, which no completion port may still be serving. The transport owns `udpSocket` from
// this call on, whatever the result: a failure has closed it. A socket that was made blocking is made non-blocking
// again; one that cannot be fails with kErrorUdpSocket.
int bind2(UDTSOCKET u, platform::Socket udpSocket);

int listen(UDTSOCKET u, int backlog);

// The waiting connection with the smallest id. Without one a non-blocking listener fails with kErrorNoData.
UDTSOCKET accept(UDTSOCKET u, platform::Endpoint* peer = nullptr);

// A non-blocking socket answers -1 with the last error kSuccess. It turns writable when the set-up has ended, and
// getsockstate then tells how.
int connect(UDTSOCKET u, const platform::Endpoint& peer);

// Unacknowledged data is dropped unless OPT_LINGER is on. The UDP port is given up a few seconds later.
// The transport closes a broken socket by itself, after which every call on it fails with kErrorInvalidSocket.
int close(UDTSOCKET u);

int setsockopt(UDTSOCKET u, Option option, const OptionValue& value);

// The number of bytes taken: 0 when a non-blocking stream has no room. `writable` tells whether room is left.
int send(UDTSOCKET u, ByteView data, SendMode mode, bool& writable);

// The number of bytes read; datagrams come first. A non-blocking socket with nothing fails with kErrorNoData. Once
// the peer has closed or vanished and the stream has been read, the socket stays readable and fails with kErrorBroken.
int recv(UDTSOCKET u, MutableBytes buffer, RecvFlags& flags);

SocketState getsockstate(UDTSOCKET u);

// The UDP port of a bound socket that is not yet closed.
int getlocalport(UDTSOCKET u);

// Sends a datagram of the caller's own from the UDP port `local` (its family and port), while a socket that is neither
// closed nor broken is bound to it. Never waits for room: a datagram that finds none is lost, and 0 is answered.
// Without such a socket it fails with kErrorInvalidSocket.
int sendfrom(const platform::Endpoint& local, const platform::Endpoint& to, ByteView datagram);

// The ErrorCode of the calling thread's last failure.
int getlasterror_code();

}  // namespace orx::udt

namespace orx {
namespace UDT = udt;
}  // namespace orx
