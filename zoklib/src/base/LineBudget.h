#ifndef QUORVEX_BASE_LINEBUDGET_H
#define QUORVEX_BASE_LINEBUDGET_H

#include <chrono>
#include <cstdint>
#include <mutex>

namespace quorvex {
namespace base {

// The budget of one kind of log line that a peer can have written at will
// (a page's calls into a plug-in, each with the page's text): in each
// interval the first `burst` lines are written as they come, the others
// are only counted, and their number goes with the first line written
// after the interval. A flood of them so costs a bounded number of lines.
// Header only, for libraries that take no code of this one. Any thread.
class LineBudget {
public:
    typedef std::chrono::steady_clock Clock;

    LineBudget(unsigned burst, Clock::duration interval) : m_burst(burst), m_interval(interval) {}

    // Whether the line may be written now. When it may, left is the number
    // of lines counted and not written before it (0 for none).
    bool take(uint64_t& left, Clock::time_point now = Clock::now()) {
        std::lock_guard<std::mutex> hold(m_mutex);
        if (m_written == 0 || now - m_since >= m_interval) {
            m_since = now;
            m_written = 0;
        }
        if (m_written >= m_burst) {
            ++m_left;
            return false;
        }
        ++m_written;
        left = m_left;
        m_left = 0;
        return true;
    }

private:
    const unsigned m_burst;
    const Clock::duration m_interval;
    std::mutex m_mutex;
    Clock::time_point m_since;
    unsigned m_written = 0;
    uint64_t m_left = 0;
};

}  // namespace base
}  // namespace quorvex

#endif
