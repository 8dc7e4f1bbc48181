#include "ShutdownWatcher.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <iterator>

#include "Log.h"

namespace quorvex {
namespace device {

namespace {

// The write end of the running watcher's pipe, for the handler.
std::atomic<int> g_shutdownSignalFd{-1};

void onTerminate(int) {
    const int savedErrno = errno;
    static const char notice[] = "zv_shutdown: Shutting down Quorvex\n";
    ssize_t ignored = ::write(STDERR_FILENO, notice, sizeof notice - 1);
    const int fd = g_shutdownSignalFd.load();
    const char q = 'q';
    if (fd < 0 || ::write(fd, &q, 1) != 1) {
        static const char failed[] = "Failed to signal shutdown thread\n";
        ignored = ::write(STDERR_FILENO, failed, sizeof failed - 1);
    }
    (void)ignored;
    errno = savedErrno;
}

}  // namespace

ShutdownWatcher::ShutdownWatcher(std::function<void()> quit) : m_quit(std::move(quit)) {}

ShutdownWatcher::~ShutdownWatcher() {
    if (m_thread) {
        const char q = 'Q';
        if (m_ended || ::write(m_pipe[1], &q, 1) != 1)
            base::Log::error(TRACE_DPI, "Failed to signal shutdown thread");
        m_thread.reset();
    }
    for (size_t i = 0; i < std::size(kSignals); ++i)
        if (m_installed[i] && !m_quitAsked) ::sigaction(kSignals[i], &m_previousActions[i], nullptr);
    int own = m_pipe[1];
    if (!g_shutdownSignalFd.compare_exchange_strong(own, m_previousFd)) {
        int ended = -1;
        g_shutdownSignalFd.compare_exchange_strong(ended, m_previousFd);
    }
    // Closed only once the thread has ended and the handler is gone, so
    // that no write can reach a descriptor number that was reused meanwhile.
    for (int fd : m_pipe)
        if (fd >= 0) ::close(fd);
}

bool ShutdownWatcher::start() {
    if (m_thread) return true;
    if (::pipe2(m_pipe, O_CLOEXEC) != 0) {
        m_pipe[0] = m_pipe[1] = -1;
        base::Log::error(TRACE_DPI, "Failed to create a pipe for shutdown thread");
        return false;
    }
    m_previousFd = g_shutdownSignalFd.exchange(m_pipe[1]);
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onTerminate;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < std::size(kSignals); ++i)
        m_installed[i] = ::sigaction(kSignals[i], &action, &m_previousActions[i]) == 0;
    m_thread.reset(new SystemThread(this, &ShutdownWatcher::watch));
    return true;
}

void ShutdownWatcher::watch() {
    char bytes[9];
    while (true) {
        const ssize_t got = ::read(m_pipe[0], bytes, sizeof bytes);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        if (bytes[0] == 'q') {
            m_quitAsked = true;
            if (m_quit) m_quit();
            break;
        }
        if (bytes[0] == 'Q') break;
    }
    // From now on a signal finds no watcher and says so.
    int expected = m_pipe[1];
    g_shutdownSignalFd.compare_exchange_strong(expected, -1);
    m_ended = true;
}

}  // namespace device
}  // namespace quorvex
