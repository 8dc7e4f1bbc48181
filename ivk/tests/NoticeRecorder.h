#ifndef IVK_TESTS_NOTICERECORDER_H
#define IVK_TESTS_NOTICERECORDER_H

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "IVKEventHandler.h"
#include "IVKTypes.h"
#include "PCTask.h"
#include "QzrTestSupport.h"

namespace ivktest {

// What a notice carried while it was handled (its record is valid only then).
struct Notice {
    unsigned long type;
    std::string uid;
    int status;
    int profileType;
    int subType;
    int busType;
    std::string name;
    std::string handler;
};

// A task that subscribes to a publisher's device notices and keeps them, so
// that tests wait on notices, never on sleeps.
class NoticeRecorder : public PCTask {
public:
    NoticeRecorder() { qzrtest::StartLibrary(); }
    ~NoticeRecorder() override { Stop(); }

    bool Start(const char* name = "notices") { return Create(name, 1000, 256 * 1024) == 1; }
    void Subscribe(IVKEventHandler& publisher) {
        for (unsigned long type : {IVK_EVENT_CONNECTED, IVK_EVENT_DISCONNECTED, IVK_EVENT_NOTIFY}) {
            PTEvent subscription{};
            subscription.handler = this;
            subscription.type = type;
            publisher.SubscribeEvent(&subscription);
        }
    }
    // Ends the task; a publisher that still names it must drop it.
    void Stop() {
        if (m_stopped) return;
        m_stopped = true;
        PTEvent exit{};
        exit.handler = this;
        exit.type = PCTask::EVENT_EXIT;
        PCTask::Send(&exit, false, true);
        Destroy();
    }

    int t_OnEvent(const PTEvent* event) override {
        if (event->type < IVK_EVENT_CONNECTED || event->type > IVK_EVENT_NOTIFY)
            return PCTask::t_OnEvent(event);
        const _IVKDetailDevInfo* record = reinterpret_cast<const _IVKDetailDevInfo*>(event->param1);
        std::lock_guard<std::mutex> hold(m_mutex);
        Notice notice{event->type, "", 0, 0, 0, 0, "", ""};
        if (record)
            notice = {event->type,     record->uid,     record->status, record->profileType,
                      record->subType, record->busType, record->name,   record->handler};
        m_notices.push_back(notice);
        m_changed.notify_all();
        return 1;
    }

    bool WaitCount(size_t count, int timeoutMs = 10000) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [&] { return m_notices.size() >= count; });
    }
    std::vector<Notice> notices() {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_notices;
    }
    void clear() {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_notices.clear();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Notice> m_notices;
    bool m_stopped = false;
};

}  // namespace ivktest

#endif
