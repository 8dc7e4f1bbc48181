#include "NetlinkMonitor.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Log.h"

namespace quorvex {
namespace platform {

using base::Log;

bool NetlinkMonitor::start() {
    if (m_watch.running()) return true;
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    sockaddr_nl address;
    std::memset(&address, 0, sizeof(address));
    address.nl_family = AF_NETLINK;
    address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_ROUTE;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        Log::error(TRACE_SYSTEM, "network monitor: routing socket failed: %s", std::strerror(errno));
        if (fd >= 0) close(fd);
        return false;
    }
    const std::function<void()> changed = m_changed;
    return m_watch.start(
        fd, [changed](const WatchThread::Channel& channel) { run(channel, changed); }, "network monitor");
}

void NetlinkMonitor::stop() {
    m_watch.stop();
}

void NetlinkMonitor::run(const WatchThread::Channel& channel, const std::function<void()>& changed) {
    char buffer[16384];
    while (channel.waitForInput()) {
        // One call per batch: drain everything the kernel queued first.
        bool seen = false;
        for (;;) {
            const ssize_t length = recv(channel.fd, buffer, sizeof(buffer), MSG_DONTWAIT);
            // Lost messages (ENOBUFS) still mean something changed.
            if (length > 0 || (length < 0 && errno == ENOBUFS)) {
                seen = true;
                continue;
            }
            break;
        }
        if (seen) changed();
    }
}

}  // namespace platform
}  // namespace quorvex
