#include "ProxyOutputLoop.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "Time.h"

namespace quorvex {
namespace application {
namespace http {

ProxyOutputLoop::ProxyOutputLoop() = default;

ProxyOutputLoop::~ProxyOutputLoop() {
    stop();
}

bool ProxyOutputLoop::start() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_running) return true;
    if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    m_stopping = false;
    m_running = true;
    m_loop = std::thread(&ProxyOutputLoop::loop, this);
    return true;
}

void ProxyOutputLoop::stop() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_running) return;
        m_stopping = true;
    }
    wakeLoop();
    m_loop.join();
    std::vector<std::unique_ptr<Writer>> added;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        added.swap(m_added);
        m_running = false;
        m_writing = 0;
    }
    for (auto& entry : m_entries) entry.second.writer->abandon();
    m_entries.clear();
    for (auto& writer : added) writer->abandon();
    added.clear();
    ::close(m_wake[0]);
    ::close(m_wake[1]);
    m_wake[0] = m_wake[1] = -1;
}

bool ProxyOutputLoop::add(std::unique_ptr<Writer>& writer) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_running || m_stopping) return false;
        m_added.push_back(std::move(writer));
        ++m_writing;
    }
    wakeLoop();
    return true;
}

size_t ProxyOutputLoop::writing() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_writing;
}

void ProxyOutputLoop::wakeLoop() {
    const char byte = 1;
    // A full pipe already holds a wake-up.
    while (::write(m_wake[1], &byte, 1) < 0 && errno == EINTR) {
    }
}

bool ProxyOutputLoop::step(Entry& entry) {
    entry.waits.clear();
    entry.deadlineMs = 0;
    return entry.writer->step(entry.waits, entry.deadlineMs);
}

void ProxyOutputLoop::loop() {
    std::vector<pollfd> watched;
    // For each watched descriptor after the wake-up pipe: its entry.
    std::vector<uint64_t> owners;
    std::vector<uint64_t> due;
    for (;;) {
        const uint64_t now = base::Time::monoMS();
        int timeout = -1;
        due.clear();
        watched.assign(1, pollfd{m_wake[0], POLLIN, 0});
        owners.clear();
        for (auto& entry : m_entries) {
            const uint64_t deadline = entry.second.deadlineMs;
            if (deadline && deadline <= now) {
                due.push_back(entry.first);
                continue;
            }
            if (deadline) {
                const int in = static_cast<int>(std::min<uint64_t>(deadline - now, INT_MAX));
                timeout = timeout < 0 ? in : std::min(timeout, in);
            }
            for (const pollfd& wait : entry.second.waits) {
                watched.push_back(pollfd{wait.fd, wait.events, 0});
                owners.push_back(entry.first);
            }
        }
        if (!due.empty()) timeout = 0;
        const int ready = ::poll(watched.data(), watched.size(), timeout);
        if (ready < 0 && errno != EINTR) break;
        if (watched[0].revents) {
            char bytes[64];
            while (::read(m_wake[0], bytes, sizeof bytes) > 0) {
            }
            std::vector<std::unique_ptr<Writer>> added;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_stopping) break;
                added.swap(m_added);
            }
            for (auto& writer : added) {
                Entry entry;
                entry.writer = std::move(writer);
                const uint64_t id = m_nextId++;
                if (step(entry)) {
                    m_entries.emplace(id, std::move(entry));
                } else {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    --m_writing;
                }
            }
        }
        for (size_t i = 1; ready > 0 && i < watched.size(); ++i)
            if (watched[i].revents && (due.empty() || due.back() != owners[i - 1]))
                due.push_back(owners[i - 1]);
        std::sort(due.begin(), due.end());
        due.erase(std::unique(due.begin(), due.end()), due.end());
        for (const uint64_t id : due) {
            const auto found = m_entries.find(id);
            if (found == m_entries.end() || step(found->second)) continue;
            m_entries.erase(found);
            std::lock_guard<std::mutex> lock(m_mutex);
            --m_writing;
        }
    }
}

}  // namespace http
}  // namespace application
}  // namespace quorvex
