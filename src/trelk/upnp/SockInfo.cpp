#include "SockInfo.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "UpnpErrors.h"

namespace quorvex {
namespace upnp {

namespace {

typedef std::chrono::steady_clock Clock;

// Whole seconds since start, measured: the difference of two readings cut
// to seconds can be one more than what passed.
int secondsSince(Clock::time_point start) {
    return static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count());
}

int setNonBlocking(int sock, bool on) {
    const int flags = fcntl(sock, F_GETFL, 0);
    if (flags == -1) return -1;
    const int wanted = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return fcntl(sock, F_SETFL, wanted) == -1 ? -1 : 0;
}

}  // namespace

int sock_init(sockinfo* info, int sockfd) {
    memset(info, 0, sizeof(*info));
    info->socket = sockfd;
    return 0;
}

int sock_init_with_ip(sockinfo* info, int sockfd, const struct sockaddr* foreign_sockaddr) {
    sock_init(info, sockfd);
    const size_t size = foreign_sockaddr->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    memcpy(&info->foreign_sockaddr, foreign_sockaddr, size);
    return 0;
}

int sock_destroy(sockinfo* info, int ShutdownMethod) {
    int result = 0;
    if (info->socket != -1) {
        shutdown(info->socket, ShutdownMethod);
        if (close(info->socket) == -1) result = UPNP_E_SOCKET_ERROR;
    }
    info->socket = -1;
    return result;
}

int sock_read_write(sockinfo* info, char* buffer, size_t bufsize, int* timeoutSecs, bool reading) {
    if (*timeoutSecs < 0) return UPNP_E_TIMEDOUT;
    const Clock::time_point start = Clock::now();
    const int limit =
        (*timeoutSecs == 0 || *timeoutSecs > SOCK_MAX_WAIT_SECONDS) ? SOCK_MAX_WAIT_SECONDS : *timeoutSecs;
    const Clock::time_point deadline = start + std::chrono::seconds(limit);
    struct pollfd watched = {info->socket, static_cast<short>(reading ? POLLIN : POLLOUT), 0};
    const int ready = sock_poll_until(&watched, deadline);
    if (ready == 0) return UPNP_E_TIMEDOUT;
    if (ready < 0) return UPNP_E_SOCKET_ERROR;
    int result;
    if (reading) {
        const ssize_t got = recv(info->socket, buffer, bufsize, MSG_NOSIGNAL);
        result = got < 0 ? UPNP_E_SOCKET_ERROR : static_cast<int>(got);
    } else {
        size_t sent = 0;
        result = static_cast<int>(bufsize);
        while (sent < bufsize) {
            const ssize_t n = send(info->socket, buffer + sent, bufsize - sent, MSG_DONTROUTE | MSG_NOSIGNAL);
            if (n == -1 && errno == EINTR) continue;
            if (n <= 0) {
                result = -1;
                break;
            }
            sent += static_cast<size_t>(n);
        }
    }
    if (*timeoutSecs != 0) *timeoutSecs -= secondsSince(start);
    return result;
}

int sock_read(sockinfo* info, char* buffer, size_t bufsize, int* timeoutSecs) {
    return sock_read_write(info, buffer, bufsize, timeoutSecs, true);
}

int sock_write(sockinfo* info, const char* buffer, size_t bufsize, int* timeoutSecs) {
    return sock_read_write(info, const_cast<char*>(buffer), bufsize, timeoutSecs, false);
}

int sock_poll_until(pollfd* watched, Clock::time_point deadline) {
    for (;;) {
        // Rounded up: poll counts whole milliseconds, and a rest rounded
        // down would end the wait (one resumed after a signal, say) early.
        const int64_t left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        const int ready = poll(watched, 1, left > 0 ? static_cast<int>(left) : 0);
        if (ready > 0) return 1;
        if (ready == 0) return 0;
        if (errno != EINTR) return -1;
    }
}

int sock_make_blocking(int sock) {
    return setNonBlocking(sock, false);
}

int sock_make_no_blocking(int sock) {
    return setNonBlocking(sock, true);
}

}  // namespace upnp
}  // namespace quorvex
