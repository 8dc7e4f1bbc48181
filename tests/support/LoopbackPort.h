#ifndef QUORVEX_TESTS_SUPPORT_LOOPBACKPORT_H
#define QUORVEX_TESTS_SUPPORT_LOOPBACKPORT_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace quorvex {
namespace test {

// A port nothing holds now on `host` (the system's choice); 0 when none
// could be had. A port free on loopback may be held on another address: a
// server that listens on all interfaces needs one chosen on INADDR_ANY.
inline uint16_t unusedPortOn(in_addr_t host) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(host);
    socklen_t length = sizeof(address);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        address.sin_port = 0;
    if (fd >= 0) close(fd);
    return ntohs(address.sin_port);
}

inline uint16_t unusedLoopbackPort() {
    return unusedPortOn(INADDR_LOOPBACK);
}

}  // namespace test
}  // namespace quorvex

#endif
