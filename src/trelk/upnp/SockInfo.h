#ifndef QUORVEX_UPNP_SOCKINFO_H
#define QUORVEX_UPNP_SOCKINFO_H

#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstddef>

namespace quorvex {
namespace upnp {

// A socket and its peer's address.
struct sockinfo {
    int socket;  // -1 when closed
    struct sockaddr_storage foreign_sockaddr;
};

// The longest any read or write waits, in seconds, also when the caller
// asks for no limit (0): a peer that neither sends nor reads must not hold a
// pool thread for ever.
constexpr int SOCK_MAX_WAIT_SECONDS = 30;

int sock_init(sockinfo* info, int sockfd);
int sock_init_with_ip(sockinfo* info, int sockfd, const struct sockaddr* foreign_sockaddr);
// Shuts down (SHUT_RD, SHUT_WR or SHUT_RDWR) and closes an open socket; the
// record's socket is -1 afterwards. 0 or UPNP_E_SOCKET_ERROR.
int sock_destroy(sockinfo* info, int ShutdownMethod);
// The count read (0: the peer closed), UPNP_E_TIMEDOUT or
// UPNP_E_SOCKET_ERROR. *timeoutSecs is lowered by the whole seconds spent.
int sock_read(sockinfo* info, char* buffer, size_t bufsize, int* timeoutSecs);
// bufsize, UPNP_E_TIMEDOUT, UPNP_E_SOCKET_ERROR, or -1 when a send fails
// part way. Never raises SIGPIPE.
int sock_write(sockinfo* info, const char* buffer, size_t bufsize, int* timeoutSecs);
int sock_read_write(sockinfo* info, char* buffer, size_t bufsize, int* timeoutSecs, bool reading);
// Polls one descriptor until it is ready or the deadline has passed, going
// on after signals: 1 ready, 0 at the deadline, -1 on an error.
int sock_poll_until(pollfd* watched, std::chrono::steady_clock::time_point deadline);
// 0, or -1 when the mode cannot be set.
int sock_make_blocking(int sock);
int sock_make_no_blocking(int sock);

}  // namespace upnp
}  // namespace quorvex

#endif
