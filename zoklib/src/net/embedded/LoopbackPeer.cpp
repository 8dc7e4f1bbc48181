#include "LoopbackPeer.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace quorvex {
namespace net {

namespace {

// An ended connection of the same addresses, listed as nobody's.
constexpr unsigned int kTimeWait = 6;
// The kernel answers a socket diagnosis at once; this only bounds a kernel
// that does not.
constexpr int kDiagnosisWaitMs = 200;

// What the kernel's socket diagnosis tells of the peer's socket through
// diagnosis: its owner, -1 when there is no such socket, or -2 when the
// diagnosis is not to be had (no such facility in this kernel, or no
// answer).
int64_t diagnosedOwner(const sockaddr_in& local, const sockaddr_in& peer, int diagnosis) {
    // An answer that came after its lookup had given up on it is not this
    // one's: the sequence number tells.
    static std::atomic<uint32_t> sequence{0};
    const uint32_t asked = ++sequence;
    alignas(nlmsghdr) char answer[8192];
    while (::recv(diagnosis, answer, sizeof answer, MSG_DONTWAIT) > 0) {
    }
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.header.nlmsg_seq = asked;
    message.request.sdiag_family = AF_INET;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~(1u << kTimeWait);
    // The peer's own socket: the peer's address is its local one.
    message.request.id.idiag_sport = peer.sin_port;
    message.request.id.idiag_dport = local.sin_port;
    message.request.id.idiag_src[0] = peer.sin_addr.s_addr;
    message.request.id.idiag_dst[0] = local.sin_addr.s_addr;
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    int64_t owner = -2;
    if (::sendto(diagnosis, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
        static_cast<ssize_t>(sizeof message)) {
        const nlmsghdr* const reply = reinterpret_cast<const nlmsghdr*>(answer);
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDiagnosisWaitMs);
        ssize_t n = -1;
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            pollfd ready{diagnosis, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) != 1) {
                n = -1;
                break;
            }
            while ((n = ::recv(diagnosis, answer, sizeof answer, MSG_DONTWAIT)) < 0 && errno == EINTR) {
            }
            if (n < static_cast<ssize_t>(sizeof(nlmsghdr)) || reply->nlmsg_seq == asked) break;
        }
        if (n >= static_cast<ssize_t>(sizeof(nlmsghdr)) && NLMSG_OK(reply, static_cast<size_t>(n))) {
            if (reply->nlmsg_type == NLMSG_ERROR &&
                reply->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr))) {
                // No such socket; a kernel without the facility says so
                // in another way.
                const int error = -static_cast<const nlmsgerr*>(NLMSG_DATA(reply))->error;
                if (error == ENOENT) owner = -1;
            } else if (reply->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
                       reply->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
                const inet_diag_msg* const found = static_cast<const inet_diag_msg*>(NLMSG_DATA(reply));
                // A listener on the peer's port would answer for a socket
                // that is gone: only the connection itself counts. A socket
                // its program has closed (no inode) has no owner any more,
                // and some kernels tell root's for it.
                const bool same = found->id.idiag_dport == local.sin_port &&
                                  found->id.idiag_dst[0] == local.sin_addr.s_addr &&
                                  found->idiag_state != TCP_LISTEN && found->idiag_inode != 0;
                owner = same ? static_cast<int64_t>(found->idiag_uid) : -1;
            }
        }
    }
    return owner;
}

}  // namespace

int loopbackPeerDiagnosis() {
    return ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
}

int64_t loopbackPeerUser(int socket) {
    return loopbackPeerUser(socket, -1);
}

int64_t loopbackPeerUser(int socket, int diagnosis) {
    sockaddr_in local{};
    sockaddr_in peer{};
    socklen_t length = sizeof local;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
        local.sin_family != AF_INET)
        return -1;
    length = sizeof peer;
    if (::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.sin_family != AF_INET)
        return -1;
    // The kernel finds the one socket asked for; the table lists every
    // socket of the machine, ended ones included, and is read only where
    // the diagnosis is not to be had.
    const int asking = diagnosis >= 0 ? diagnosis : loopbackPeerDiagnosis();
    const int64_t diagnosed = asking >= 0 ? diagnosedOwner(local, peer, asking) : -2;
    if (asking != diagnosis && asking >= 0) ::close(asking);
    if (diagnosed != -2) return diagnosed;
    FILE* const table = std::fopen("/proc/net/tcp", "re");
    if (!table) return -1;
    // "sl local_address rem_address st ... uid timeout inode": the addresses
    // as the kernel holds them (network order, printed as a number) and the
    // ports in host order, both in hexadecimal. The peer's own entry has the
    // peer's address as its local one and ours as its remote one; one
    // without an inode is of a socket its program has closed, no one's.
    int64_t user = -1;
    char line[512];
    if (!std::fgets(line, sizeof line, table)) line[0] = 0;
    for (bool found = false; !found && std::fgets(line, sizeof line, table);) {
        unsigned int from = 0, fromPort = 0, to = 0, toPort = 0, state = 0;
        unsigned long owner = 0, inode = 0;
        if (std::sscanf(line, " %*u: %8X:%4X %8X:%4X %2X %*X:%*X %*X:%*X %*X %lu %*d %lu", &from, &fromPort, &to,
                        &toPort, &state, &owner, &inode) != 7 ||
            state == kTimeWait)
            continue;
        if (from == peer.sin_addr.s_addr && fromPort == ntohs(peer.sin_port) && to == local.sin_addr.s_addr &&
            toPort == ntohs(local.sin_port)) {
            found = true;
            if (inode) user = static_cast<int64_t>(owner);
        }
    }
    std::fclose(table);
    return user;
}

}  // namespace net
}  // namespace quorvex
