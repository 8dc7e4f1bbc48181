#ifndef QUORVEX_DEVICE_SHUTDOWNWATCHER_H
#define QUORVEX_DEVICE_SHUTDOWNWATCHER_H

#include <signal.h>

#include <atomic>
#include <functional>
#include <memory>

#include "SystemThread.h"

namespace quorvex {
namespace device {

// The device's orderly end on SIGTERM, and on SIGHUP alike (the terminal
// or controller that ran it has gone). Once started, the signal writes
// "zv_shutdown: Shutting down Quorvex" to standard error and the byte 'q' to
// the shutdown pipe; a "REFERENCE_DPI_SYSTEM" thread reads the pipe, asks for
// the quit once and ends. A later signal (a second SIGTERM, or one while the
// quit runs) only says "Failed to signal shutdown thread": the quit asked
// for goes on to its end, and so does the process, whose status stays that
// of its own end also after the watcher has gone. Watchers nest: the one
// started last takes the signal until it goes, and then the one before it
// again.
//
// The quit runs on the watcher's thread: what it reaches must outlive the
// object, which is never destroyed on that thread.
class ShutdownWatcher {
public:
    explicit ShutdownWatcher(std::function<void()> quit);
    // Ends the thread without a quit ('Q'; logs "Failed to signal shutdown
    // thread" when it has ended already), waits for it and gives the
    // signals back the watcher they had before start; their actions too,
    // unless this watcher asked for the quit: the process is ending then,
    // and a later signal only says so.
    ~ShutdownWatcher();
    ShutdownWatcher(const ShutdownWatcher&) = delete;
    ShutdownWatcher& operator=(const ShutdownWatcher&) = delete;

    // Makes the pipe, installs the handler and starts the thread. Without a
    // pipe (logged: "Failed to create a pipe for shutdown thread") nothing
    // is installed and the signals keep their actions; false then.
    bool start();

private:
    void watch();

    static constexpr int kSignals[] = {SIGTERM, SIGHUP};

    const std::function<void()> m_quit;
    int m_pipe[2] = {-1, -1};
    std::atomic<bool> m_ended{false};
    std::atomic<bool> m_quitAsked{false};
    bool m_installed[2] = {false, false};
    struct sigaction m_previousActions[2]{};
    int m_previousFd = -1;
    std::unique_ptr<SystemThread> m_thread;
};

}  // namespace device
}  // namespace quorvex

#endif
