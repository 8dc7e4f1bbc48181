#ifndef QUORVEX_TESTS_SUPPORT_LOOPBACKPORT_H
#define QUORVEX_TESTS_SUPPORT_LOOPBACKPORT_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace quorvex {
namespace test {

// A socket bound to a port of `host` that the system chose, not yet
// listening (connections to it are refused until it listens), with that
// port; -1 (port 0) when none could be had.
inline int boundSocketOn(in_addr_t host, uint16_t& port) {
    port = 0;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(host);
    socklen_t length = sizeof(address);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(fd);
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

// A port nothing holds now on `host` (the system's choice); 0 when none
// could be had. A port free on loopback may be held on another address: a
// server that listens on all interfaces needs one chosen on INADDR_ANY.
inline uint16_t unusedPortOn(in_addr_t host) {
    uint16_t port = 0;
    const int fd = boundSocketOn(host, port);
    if (fd >= 0) close(fd);
    return port;
}

inline uint16_t unusedLoopbackPort() {
    return unusedPortOn(INADDR_LOOPBACK);
}

}  // namespace test
}  // namespace quorvex

#endif
