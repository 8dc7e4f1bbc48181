#include "IVKLineBudget.h"

#include <cstdio>

#include "IVKLog.h"

namespace {

void LogLine(const std::string& line) {
    IVK_LOG(IVK_LOG_INFO, "%s", line.c_str());
}

}  // namespace

IVKLineBudget::IVKLineBudget(const std::string& what, unsigned lines, Clock::duration interval,
                             std::function<void(const std::string&)> write)
    : m_what(what), m_lines(lines), m_interval(interval), m_write(std::move(write)), m_since(Clock::now()) {
    if (!m_write) m_write = LogLine;
}

void IVKLineBudget::Note(Kind kind, const std::string& line, Clock::time_point now) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_EndIntervalLocked(now, false);
    if (m_written < m_lines) {
        ++m_written;
        m_write(line);
        return;
    }
    ++m_counted[kind];
}

void IVKLineBudget::Flush(Clock::time_point now, bool force) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_EndIntervalLocked(now, force);
}

void IVKLineBudget::m_EndIntervalLocked(Clock::time_point now, bool force) {
    if (!force && now - m_since < m_interval) return;
    if (m_counted[kArrival] || m_counted[kDeparture]) {
        char line[256];
        snprintf(line, sizeof line,
                 "%lu more %s arrivals and %lu departures within %.1f s, not written one by one",
                 m_counted[kArrival], m_what.c_str(), m_counted[kDeparture],
                 std::chrono::duration<double>(now - m_since).count());
        m_write(line);
    }
    m_counted = {};
    m_written = 0;
    m_since = now;
}
