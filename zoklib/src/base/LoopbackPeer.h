#ifndef QUORVEX_NET_LOOPBACKPEER_H
#define QUORVEX_NET_LOOPBACKPEER_H

#include <cstdint>

namespace quorvex {
namespace net {

// The local user on the other end of an accepted IPv4 TCP connection from
// this host: the owner of the peer's socket, as the kernel's socket
// diagnostics tell it for that one socket (SO_PEERCRED tells only for local
// sockets), at a cost that does not grow with the host's connections. -1
// when it is not known: the peer has gone, or it is on another host.
int64_t loopbackPeerUser(int socket);

}  // namespace net
}  // namespace quorvex

#endif
