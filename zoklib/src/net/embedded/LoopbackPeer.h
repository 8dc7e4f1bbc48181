#ifndef QUORVEX_NET_LOOPBACKPEER_H
#define QUORVEX_NET_LOOPBACKPEER_H

#include <cstdint>

namespace quorvex {
namespace net {

// The local user on the other end of an accepted IPv4 TCP connection from
// this host: the owner of the peer's socket, as the kernel's socket
// diagnosis tells it (or, without one, /proc/net/tcp lists it; SO_PEERCRED
// tells only for local sockets). -1 when it is not known: the peer has
// gone, or it is on another host.
int64_t loopbackPeerUser(int socket);
// The same through diagnosis, a socket of loopbackPeerDiagnosis() that the
// caller keeps for its lookups, one at a time (-1: one for this lookup), so
// that a lookup needs no descriptor of its own: it is had when the process
// has none left.
int64_t loopbackPeerUser(int socket, int diagnosis);
// A socket for the kernel's socket diagnosis, -1 when there is none.
int loopbackPeerDiagnosis();

}  // namespace net
}  // namespace quorvex

#endif
