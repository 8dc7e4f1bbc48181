// Signals the thread that made it, every interval, until destroyed: its
// blocking calls (poll, connect's wait) keep ending with EINTR, as they do
// in a process whose other parts handle signals.
#ifndef ZV_TEST_SUPPORT_THREAD_SIGNALS_H
#define ZV_TEST_SUPPORT_THREAD_SIGNALS_H

#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <ctime>

namespace quorvex {
namespace test {

class ThreadSignals {
public:
    explicit ThreadSignals(long intervalNs, int signal = SIGUSR1) : m_signal(signal) {
        struct sigaction action {};
        action.sa_handler = [](int) {};  // no SA_RESTART: the call ends with EINTR
        m_handled = sigaction(m_signal, &action, &m_previous) == 0;
        sigevent toThisThread{};
        toThisThread.sigev_notify = SIGEV_THREAD_ID;
        toThisThread.sigev_signo = m_signal;
        toThisThread._sigev_un._tid = static_cast<pid_t>(syscall(SYS_gettid));
        const itimerspec every{{0, intervalNs}, {0, intervalNs}};
        m_armed = m_handled && timer_create(CLOCK_MONOTONIC, &toThisThread, &m_timer) == 0;
        if (m_armed && timer_settime(m_timer, 0, &every, nullptr) != 0) {
            timer_delete(m_timer);
            m_armed = false;
        }
    }
    ~ThreadSignals() {
        if (m_armed) timer_delete(m_timer);
        if (m_handled) sigaction(m_signal, &m_previous, nullptr);
    }
    ThreadSignals(const ThreadSignals&) = delete;
    ThreadSignals& operator=(const ThreadSignals&) = delete;

    // False when the handler or the timer could not be set up.
    bool armed() const { return m_armed; }

private:
    int m_signal;
    struct sigaction m_previous {};
    bool m_handled = false;
    bool m_armed = false;
    timer_t m_timer{};
};

}  // namespace test
}  // namespace quorvex

#endif
