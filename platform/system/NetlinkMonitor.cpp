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

NetlinkMonitor::Channel::~Channel() {
    if (wake >= 0) close(wake);
    if (socket >= 0) close(socket);
}

bool NetlinkMonitor::start() {
    if (m_thread.joinable()) return true;
    auto channel = std::make_shared<Channel>();
    channel->socket = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    sockaddr_nl address;
    std::memset(&address, 0, sizeof(address));
    address.nl_family = AF_NETLINK;
    address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_ROUTE;
    if (channel->socket < 0 ||
        bind(channel->socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        Log::error(TRACE_SYSTEM, "network monitor: routing socket failed: %s", std::strerror(errno));
        return false;
    }
    channel->wake = eventfd(0, EFD_CLOEXEC);
    if (channel->wake < 0) {
        Log::error(TRACE_SYSTEM, "network monitor: eventfd failed: %s", std::strerror(errno));
        return false;
    }
    m_channel = channel;
    m_thread = std::thread(&NetlinkMonitor::run, channel, m_changed);
    return true;
}

void NetlinkMonitor::stop() {
    if (!m_thread.joinable()) return;
    m_channel->stopping = true;
    if (m_thread.get_id() == std::this_thread::get_id()) {
        // Stopped from its own callback (the last owner went there): the
        // thread sees the flag when the callback returns and ends.
        m_thread.detach();
    } else {
        const uint64_t one = 1;
        if (write(m_channel->wake, &one, sizeof(one)) != sizeof(one))
            Log::error(TRACE_SYSTEM, "network monitor: wake failed: %s", std::strerror(errno));
        m_thread.join();
    }
    m_channel.reset();
}

void NetlinkMonitor::run(std::shared_ptr<Channel> channel, std::function<void()> changed) {
    char buffer[16384];
    while (!channel->stopping) {
        pollfd fds[2] = {{channel->socket, POLLIN, 0}, {channel->wake, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            Log::error(TRACE_SYSTEM, "network monitor: poll failed: %s", std::strerror(errno));
            return;
        }
        if (fds[1].revents || channel->stopping) return;
        // One call per batch: drain everything the kernel queued first.
        bool seen = false;
        for (;;) {
            const ssize_t length = recv(channel->socket, buffer, sizeof(buffer), MSG_DONTWAIT);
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
