#include "LoopbackPeer.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>

namespace quorvex {
namespace net {

namespace {

// An ended connection of the same addresses, listed as nobody's.
constexpr unsigned int kTimeWait = 6;

}  // namespace

int64_t loopbackPeerUser(int socket) {
    sockaddr_in local{};
    sockaddr_in peer{};
    socklen_t length = sizeof local;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
        local.sin_family != AF_INET)
        return -1;
    length = sizeof peer;
    if (::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.sin_family != AF_INET)
        return -1;
    FILE* const table = std::fopen("/proc/net/tcp", "re");
    if (!table) return -1;
    // "sl local_address rem_address st ... uid ...": the addresses as the
    // kernel holds them (network order, printed as a number) and the ports
    // in host order, both in hexadecimal. The peer's own entry has the
    // peer's address as its local one and ours as its remote one.
    int64_t user = -1;
    char line[512];
    if (!std::fgets(line, sizeof line, table)) line[0] = 0;
    while (user < 0 && std::fgets(line, sizeof line, table)) {
        unsigned int from = 0, fromPort = 0, to = 0, toPort = 0, state = 0;
        unsigned long owner = 0;
        if (std::sscanf(line, " %*u: %8X:%4X %8X:%4X %2X %*X:%*X %*X:%*X %*X %lu", &from, &fromPort, &to,
                        &toPort, &state, &owner) != 6 ||
            state == kTimeWait)
            continue;
        if (from == peer.sin_addr.s_addr && fromPort == ntohs(peer.sin_port) && to == local.sin_addr.s_addr &&
            toPort == ntohs(local.sin_port))
            user = static_cast<int64_t>(owner);
    }
    std::fclose(table);
    return user;
}

}  // namespace net
}  // namespace quorvex
