#include "NetlinkMonitor.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Log.h"

namespace quorvex {
namespace platform {

using base::Log;

bool NetlinkMonitor::start() {
    if (m_thread.joinable()) return true;
    m_socket = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    sockaddr_nl address;
    std::memset(&address, 0, sizeof(address));
    address.nl_family = AF_NETLINK;
    address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_ROUTE;
    if (m_socket < 0 || bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        Log::error(TRACE_SYSTEM, "network monitor: routing socket failed: %s", std::strerror(errno));
        if (m_socket >= 0) close(m_socket);
        m_socket = -1;
        return false;
    }
    m_wake = eventfd(0, EFD_CLOEXEC);
    if (m_wake < 0) {
        Log::error(TRACE_SYSTEM, "network monitor: eventfd failed: %s", std::strerror(errno));
        close(m_socket);
        m_socket = -1;
        return false;
    }
    m_thread = std::thread(&NetlinkMonitor::run, this);
    return true;
}

void NetlinkMonitor::stop() {
    if (!m_thread.joinable()) return;
    if (m_thread.get_id() == std::this_thread::get_id()) {
        // Stopped from its own callback (the last owner went there): the
        // thread ends after the callback and closes nothing it still reads.
        m_thread.detach();
        return;
    }
    const uint64_t one = 1;
    if (write(m_wake, &one, sizeof(one)) != sizeof(one))
        Log::error(TRACE_SYSTEM, "network monitor: wake failed: %s", std::strerror(errno));
    m_thread.join();
    close(m_wake);
    close(m_socket);
    m_wake = m_socket = -1;
}

void NetlinkMonitor::run() {
    char buffer[16384];
    for (;;) {
        pollfd fds[2] = {{m_socket, POLLIN, 0}, {m_wake, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            Log::error(TRACE_SYSTEM, "network monitor: poll failed: %s", std::strerror(errno));
            return;
        }
        if (fds[1].revents) return;
        // One call per batch: drain everything the kernel queued first.
        bool changed = false;
        for (;;) {
            const ssize_t length = recv(m_socket, buffer, sizeof(buffer), MSG_DONTWAIT);
            if (length > 0) {
                changed = true;
                continue;
            }
            if (length < 0 && errno == ENOBUFS) {
                // Lost messages still mean something changed.
                changed = true;
                continue;
            }
            break;
        }
        if (changed) m_changed();
    }
}

}  // namespace platform
}  // namespace quorvex
