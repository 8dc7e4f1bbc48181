#ifndef NPAPI_PLUGINTHREAD_H
#define NPAPI_PLUGINTHREAD_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace npapihost {

// The browser's plug-in thread: one thread that runs posted tasks in the
// order they were posted, and timed tasks once their time has come, each
// in its turn: a timed task whose time came after a task was posted runs
// after that task, so a chain of timers never starves posted tasks. Every
// plug-in entry point and every script runs on it.
class PluginThread {
public:
    typedef std::function<void()> Task;

    PluginThread();
    // Stops the thread; tasks still queued are dropped.
    ~PluginThread();
    PluginThread(const PluginThread&) = delete;
    PluginThread& operator=(const PluginThread&) = delete;

    // Any thread. False once the thread is stopping.
    bool post(Task task);
    // Any thread: runs the task after delayMs; the number cancels it.
    uint64_t postAfter(int delayMs, Task task);
    // Any thread: a timed task not yet started never runs. In constant
    // time, whatever the number of timers (a page's close cancels each of
    // its own).
    void cancel(uint64_t timer);
    // Runs the task on the thread and waits for it, at most timeoutMs; false
    // when it did not finish in time (it may still run later) or the thread
    // is stopping. From the thread itself it runs at once.
    bool call(const Task& task, int timeoutMs = 30000);
    // Whether the caller is the plug-in thread.
    bool isCurrent() const { return std::this_thread::get_id() == m_id; }
    std::thread::id id() const { return m_id; }

private:
    void run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    // Each with the time it was posted.
    std::deque<std::pair<std::chrono::steady_clock::time_point, Task>> m_tasks;
    typedef std::multimap<std::chrono::steady_clock::time_point, std::pair<uint64_t, Task>> Timers;
    Timers m_timers;
    // Each waiting timer's place in m_timers, by its number.
    std::unordered_map<uint64_t, Timers::iterator> m_timerPlaces;
    uint64_t m_nextTimer = 1;
    bool m_stopping = false;
    std::thread m_thread;
    std::thread::id m_id;
};

}  // namespace npapihost

#endif
