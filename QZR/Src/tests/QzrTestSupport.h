#ifndef QZR_TESTS_QZRTESTSUPPORT_H
#define QZR_TESTS_QZRTESTSUPPORT_H

#include <dirent.h>
#include <sys/prctl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "PCAlarm.h"
#include "PCTask.h"
#include "PCTaskList.h"
#include "QZRMain.h"

namespace qzrtest {

// An event type of the tests' own.
const unsigned long kPlain = 0x7000;

// The library's services as main starts them; once per test process (each
// suite runs in a process of its own), stopped at its end.
inline void StartLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { QZR_Initialize(); });
}

// A task that keeps what its handler saw, so that tests wait on events,
// never on sleeps.
template <class Base>
class Recording : public Base {
public:
    struct Seen {
        unsigned long type;
        unsigned long param1;
        long param2;
        const PCHandler* handler;
    };

    int t_OnEvent(const PTEvent* event) override {
        if (event->type <= PCTask::EVENT_CLEAR_QUEUE) {
            const int result = Base::t_OnEvent(event);
            Record(event);
            return result;
        }
        Record(event);
        if (event->type == kBlock) Block();
        return 1;
    }
    void t_Idle() override {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_idles.push_back(std::chrono::steady_clock::now());
        m_changed.notify_all();
    }

    // An event of this type holds the task in its handler until Release.
    static const unsigned long kBlock = 0x7001;
    void Release() {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }
    // Waits until the task sits in a kBlock handler.
    bool WaitBlocked(int timeoutMs = 10000) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_blocked; });
    }
    bool WaitSeen(size_t count, int timeoutMs = 10000) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [&] { return m_seen.size() >= count; });
    }
    bool WaitIdles(size_t count, int timeoutMs = 10000) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [&] { return m_idles.size() >= count; });
    }
    std::vector<Seen> seen() {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_seen;
    }
    std::vector<std::chrono::steady_clock::time_point> idles() {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_idles;
    }

    // Sends the exit event and destroys the task.
    void Stop() {
        Release();
        PTEvent exit{};
        exit.handler = this;
        exit.type = PCTask::EVENT_EXIT;
        PCTask::Send(&exit, false, true);
        this->Destroy();
    }

    // Keeps an event handled elsewhere on this task's thread (by another
    // handler bound to the task).
    void Record(const PTEvent* event) {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_seen.push_back({event->type, event->param1, event->param2, event->handler});
        m_changed.notify_all();
    }

private:
    void Block() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_blocked = true;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_released; });
        m_blocked = false;
        m_released = false;
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Seen> m_seen;
    std::vector<std::chrono::steady_clock::time_point> m_idles;
    bool m_blocked = false;
    bool m_released = false;
};

template <class Base>
const unsigned long Recording<Base>::kBlock;

typedef Recording<PCTask> RecordingTask;

// A handler that counts the events it runs.
class CountingHandler : public PCHandler {
public:
    std::atomic<int> events{0};
    int t_OnEvent(const PTEvent*) override {
        ++events;
        return 1;
    }
};

// Returns once the task has handled everything queued before in its normal
// ring (a synchronous normal event behind them).
inline bool Drain(PCTask& task);

inline PTEvent EventFor(PCHandler* handler, unsigned long type, unsigned long param1 = 0, long param2 = 0) {
    PTEvent event{};
    event.handler = handler;
    event.type = type;
    event.param1 = param1;
    event.param2 = param2;
    return event;
}

inline bool Drain(PCTask& task) {
    PTEvent barrier = EventFor(&task, 0x7300);
    return PCTask::Send(&barrier, true, false) == 1;
}

// A line of /proc/self/task/<tid>/<file>.
inline std::string TaskFile(int tid, const char* file) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/" + file);
    std::string line;
    std::getline(in, line);
    return line;
}

// How many threads of this process have the name.
inline int ThreadsNamed(const std::string& name) {
    int count = 0;
    DIR* tasks = opendir("/proc/self/task");
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        if (TaskFile(std::stoi(entry->d_name), "comm") == name) ++count;
    }
    closedir(tasks);
    return count;
}

// The nice value of a thread of this process (field 19 of its stat line).
inline int NiceOf(int tid) {
    const std::string stat = TaskFile(tid, "stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));  // from field 3, the state
    std::string field;
    for (int number = 3; number <= 19 && fields >> field; ++number)
        if (number == 19) return std::stoi(field);
    return 99;
}

}  // namespace qzrtest

#endif
