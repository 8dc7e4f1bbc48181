#include "LoopbackPeer.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace quorvex {
namespace net {

namespace {

// How long the kernel's answer may take; it comes at once or not at all.
constexpr int kAnswerMs = 1000;

// Every state but an ended connection of the same addresses, which the
// kernel lists as nobody's.
constexpr uint32_t kLiveStates = ~(1u << TCP_TIME_WAIT);

struct Request {
    nlmsghdr header;
    inet_diag_req_v2 diag;
};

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
    // The kernel is asked for the one socket whose own end is the peer's
    // address and whose other end is ours: the peer's. A listing of every
    // connection (/proc/net/tcp) would cost each lookup in proportion to the
    // connections on the host, which any local program can make many.
    const int diag = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (diag < 0) return -1;
    Request request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.diag.sdiag_family = AF_INET;
    request.diag.sdiag_protocol = IPPROTO_TCP;
    request.diag.idiag_states = kLiveStates;
    request.diag.id.idiag_sport = peer.sin_port;
    request.diag.id.idiag_dport = local.sin_port;
    request.diag.id.idiag_src[0] = peer.sin_addr.s_addr;
    request.diag.id.idiag_dst[0] = local.sin_addr.s_addr;
    request.diag.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.diag.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    int64_t user = -1;
    if (::sendto(diag, &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
        static_cast<ssize_t>(sizeof request)) {
        pollfd ready{diag, POLLIN, 0};
        alignas(nlmsghdr) char answer[1024];
        const ssize_t got = ::poll(&ready, 1, kAnswerMs) == 1 ? ::recv(diag, answer, sizeof answer, 0) : -1;
        const auto* message = reinterpret_cast<const nlmsghdr*>(answer);
        if (got > 0 && NLMSG_OK(message, static_cast<size_t>(got)) && message->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
            message->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
            const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(message));
            if (found->id.idiag_sport == peer.sin_port && found->id.idiag_src[0] == peer.sin_addr.s_addr &&
                found->id.idiag_dport == local.sin_port && found->id.idiag_dst[0] == local.sin_addr.s_addr)
                user = static_cast<int64_t>(found->idiag_uid);
        }
    }
    ::close(diag);
    return user;
}

}  // namespace net
}  // namespace quorvex
