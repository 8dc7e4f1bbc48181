#include "StandInPlatformIntegration.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>

#include "FrameworkOutput.h"
#include "Time.h"

namespace quorvex {
namespace velmar {

StandInPlatformIntegration::StandInPlatformIntegration() {
    if (pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) m_wake[0] = m_wake[1] = -1;
}

StandInPlatformIntegration::~StandInPlatformIntegration() {
    if (m_wake[0] >= 0) close(m_wake[0]);
    if (m_wake[1] >= 0) close(m_wake[1]);
}

void StandInPlatformIntegration::wake() {
    const char byte = 1;
    if (m_wake[1] >= 0 && write(m_wake[1], &byte, 1) < 0) {
        // A full pipe already wakes the loop.
    }
}

void StandInPlatformIntegration::post(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_tasks.push_back(std::move(task));
    }
    wake();
}

void StandInPlatformIntegration::quit() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_quit = true;
    }
    wake();
}

void StandInPlatformIntegration::showErrorPage(const std::map<std::string, base::Variant>& variables) {
    base::Variant line;
    line["ui"] = "showErrorPage";
    line["variables"] = base::Variant(base::Variant::StringMap(variables.begin(), variables.end()));
    qox::FrameworkOutput::write(line);
}

void StandInPlatformIntegration::setLocation(const std::string& url) {
    post([this, url] {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_location = url;
        }
        base::Variant line;
        line["ui"] = "setLocation";
        line["url"] = url;
        qox::FrameworkOutput::write(line);
        if (onLocation) onLocation(url);
    });
}

std::string StandInPlatformIntegration::location() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_location;
}

bool StandInPlatformIntegration::startTimer(const std::shared_ptr<PlatformTimer>& timer) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.push_back(
            {timer, base::Time::monoMS() + static_cast<uint64_t>(std::max(timer->interval, 0))});
    }
    wake();
    return true;
}

void StandInPlatformIntegration::stopTimer(const std::shared_ptr<PlatformTimer>& timer) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.remove_if([&timer](const Entry& entry) { return entry.timer == timer; });
    }
    wake();
}

bool StandInPlatformIntegration::run() {
    if (m_wake[0] < 0) return false;
    while (true) {
        std::vector<std::function<void()>> tasks;
        int waitMs = -1;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            tasks.swap(m_tasks);
            if (m_quit && tasks.empty()) return true;
        }
        for (auto& task : tasks) task();

        // Fire what is due, one entry at a time, outside the lock: a firing
        // may start or stop timers.
        const uint64_t now = base::Time::monoMS();
        std::vector<std::shared_ptr<PlatformTimer>> due;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (const Entry& entry : m_entries)
                if (entry.due <= now) due.push_back(entry.timer);
        }
        for (const auto& timer : due) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                const bool scheduled =
                    std::any_of(m_entries.begin(), m_entries.end(),
                                [&timer](const Entry& entry) { return entry.timer == timer; });
                if (!scheduled) continue;
            }
            timer->timerFired();
            std::lock_guard<std::mutex> lock(m_mutex);
            const uint64_t next = base::Time::monoMS() + static_cast<uint64_t>(std::max(timer->interval, 0));
            for (Entry& entry : m_entries)
                if (entry.timer == timer && entry.due <= now) entry.due = next;
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_tasks.empty() || m_quit) continue;
            const uint64_t current = base::Time::monoMS();
            for (const Entry& entry : m_entries) {
                const int left = entry.due <= current ? 0 : static_cast<int>(entry.due - current);
                if (waitMs < 0 || left < waitMs) waitMs = left;
            }
        }
        pollfd fd{m_wake[0], POLLIN, 0};
        poll(&fd, 1, waitMs);
        char drain[64];
        while (read(m_wake[0], drain, sizeof drain) > 0) {
        }
    }
}

}  // namespace velmar
}  // namespace quorvex
