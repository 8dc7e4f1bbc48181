#ifndef QUORVEX_PLATFORM_NETLINKMONITOR_H
#define QUORVEX_PLATFORM_NETLINKMONITOR_H

#include <functional>

#include "WatchThread.h"

namespace quorvex {
namespace platform {

// Watches the kernel's routing socket for link and IPv4 route changes and
// calls a function on its own thread after each batch of them. The socket
// belongs to the network namespace of the thread that starts the monitor,
// and so does the thread. The monitor sleeps in poll until the kernel or
// stop wakes it; it never polls on a timer.
class NetlinkMonitor {
public:
    explicit NetlinkMonitor(std::function<void()> changed) : m_changed(std::move(changed)) {}
    ~NetlinkMonitor() { stop(); }
    NetlinkMonitor(const NetlinkMonitor&) = delete;
    NetlinkMonitor& operator=(const NetlinkMonitor&) = delete;

    // False (and logged) when the socket cannot be opened or bound; a
    // running monitor answers true and stays as it is.
    bool start();
    // Wakes the thread and joins it; the function is not called afterwards.
    // Called from the function itself, it lets the thread end on its own
    // once the function returns.
    void stop();

private:
    static void run(const WatchThread::Channel& channel, const std::function<void()>& changed);

    const std::function<void()> m_changed;
    WatchThread m_watch;
};

}  // namespace platform
}  // namespace quorvex

#endif
