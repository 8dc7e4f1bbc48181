#ifndef QUORVEX_DEVICE_SHUTDOWNWATCHER_H
#define QUORVEX_DEVICE_SHUTDOWNWATCHER_H

#include <signal.h>

#include <atomic>
#include <functional>
#include <memory>

#include "SystemThread.h"

namespace quorvex {
namespace device {

// The device's orderly end on SIGTERM. Once started, the signal writes
// "zv_shutdown: Shutting down Quorvex" to standard error and the byte 'q' to
// the shutdown pipe; a "REFERENCE_DPI_SYSTEM" thread reads the pipe, asks for
// the quit once and ends. A later signal (a second SIGTERM, or one while the
// quit runs) only says "Failed to signal shutdown thread": the quit asked
// for goes on to its end. Watchers nest: the one started last takes the
// signal until it goes, and then the one before it again.
//
// The quit runs on the watcher's thread: what it reaches must outlive the
// object, which is never destroyed on that thread.
class ShutdownWatcher {
public:
    explicit ShutdownWatcher(std::function<void()> quit);
    // Ends the thread without a quit ('Q'; logs "Failed to signal shutdown
    // thread" when it has ended already), waits for it and gives SIGTERM
    // back the action and the watcher it had before start.
    ~ShutdownWatcher();
    ShutdownWatcher(const ShutdownWatcher&) = delete;
    ShutdownWatcher& operator=(const ShutdownWatcher&) = delete;

    // Makes the pipe, installs the handler and starts the thread. Without a
    // pipe (logged: "Failed to create a pipe for shutdown thread") nothing
    // is installed and SIGTERM keeps its action; false then.
    bool start();

private:
    void watch();

    const std::function<void()> m_quit;
    int m_pipe[2] = {-1, -1};
    std::atomic<bool> m_ended{false};
    bool m_installed = false;
    struct sigaction m_previousAction {};
    int m_previousFd = -1;
    std::unique_ptr<SystemThread> m_thread;
};

}  // namespace device
}  // namespace quorvex

#endif
