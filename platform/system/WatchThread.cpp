#include "WatchThread.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Log.h"

namespace quorvex {
namespace platform {

using base::Log;

WatchThread::Channel::~Channel() {
    if (wake >= 0) close(wake);
    if (fd >= 0) close(fd);
}

bool WatchThread::Channel::waitForInput() const {
    while (!stopping) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            Log::error(TRACE_SYSTEM, "%s: poll failed: %s", name, std::strerror(errno));
            return false;
        }
        return !fds[1].revents && !stopping;
    }
    return false;
}

bool WatchThread::start(int fd, std::function<void(const Channel&)> body, const char* name) {
    auto channel = std::make_shared<Channel>();
    channel->fd = fd;
    channel->name = name;
    channel->wake = eventfd(0, EFD_CLOEXEC);
    if (channel->wake < 0) {
        Log::error(TRACE_SYSTEM, "%s: eventfd failed: %s", name, std::strerror(errno));
        return false;
    }
    m_name = name;
    m_channel = channel;
    m_thread = std::thread([channel, body] { body(*channel); });
    return true;
}

void WatchThread::stop() {
    if (!m_thread.joinable()) return;
    m_channel->stopping = true;
    if (m_thread.get_id() == std::this_thread::get_id()) {
        // Stopped from its own body (the last owner went there): the thread
        // sees the flag when the body returns and ends.
        m_thread.detach();
    } else {
        const uint64_t one = 1;
        if (write(m_channel->wake, &one, sizeof(one)) != sizeof(one))
            Log::error(TRACE_SYSTEM, "%s: wake failed: %s", m_name, std::strerror(errno));
        m_thread.join();
    }
    m_channel.reset();
}

}  // namespace platform
}  // namespace quorvex
