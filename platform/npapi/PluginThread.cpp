#include "PluginThread.h"

#include <memory>

namespace npapihost {

PluginThread::PluginThread() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_thread = std::thread([this] { run(); });
    m_id = m_thread.get_id();
}

PluginThread::~PluginThread() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

bool PluginThread::post(Task task) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopping) return false;
        m_tasks.emplace_back(std::chrono::steady_clock::now(), std::move(task));
    }
    m_wake.notify_all();
    return true;
}

uint64_t PluginThread::postAfter(int delayMs, Task task) {
    const auto when = std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs < 0 ? 0 : delayMs);
    uint64_t number;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopping) return 0;
        number = m_nextTimer++;
        m_timerPlaces[number] = m_timers.emplace(when, std::make_pair(number, std::move(task)));
    }
    m_wake.notify_all();
    return number;
}

void PluginThread::cancel(uint64_t timer) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto place = m_timerPlaces.find(timer);
    if (place == m_timerPlaces.end()) return;
    m_timers.erase(place->second);
    m_timerPlaces.erase(place);
}

bool PluginThread::call(const Task& task, int timeoutMs) {
    if (isCurrent()) {
        task();
        return true;
    }
    // Shared with the task, which may outlive a caller that gave up waiting.
    struct Done {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
    };
    auto done = std::make_shared<Done>();
    Task copy = task;
    if (!post([done, copy] {
            copy();
            std::lock_guard<std::mutex> lock(done->mutex);
            done->done = true;
            done->cv.notify_all();
        }))
        return false;
    std::unique_lock<std::mutex> lock(done->mutex);
    return done->cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return done->done; });
}

void PluginThread::run() {
    {
        // The constructor records the thread's id before any task runs.
        std::lock_guard<std::mutex> lock(m_mutex);
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stopping) {
        const auto now = std::chrono::steady_clock::now();
        Task task;
        const bool timerDue = !m_timers.empty() && m_timers.begin()->first <= now;
        if (timerDue && (m_tasks.empty() || m_timers.begin()->first <= m_tasks.front().first)) {
            task = std::move(m_timers.begin()->second.second);
            m_timerPlaces.erase(m_timers.begin()->second.first);
            m_timers.erase(m_timers.begin());
        } else if (!m_tasks.empty()) {
            task = std::move(m_tasks.front().second);
            m_tasks.pop_front();
        }
        if (task) {
            lock.unlock();
            task();
            task = nullptr;
            lock.lock();
            continue;
        }
        if (m_timers.empty())
            m_wake.wait(lock);
        else
            m_wake.wait_until(lock, m_timers.begin()->first);
    }
}

}  // namespace npapihost
