#include "PCAlarm.h"

#include <pthread.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "PCAlarmManager.h"
#include "PCError.h"
#include "PCErrorNumber.h"
#include "PCLog.h"

PCAlarmManager* PCAlarm::m_pAlarmManager = nullptr;
const unsigned int PCAlarm::SETTLE_MS;

PCAlarm::PCAlarm() : m_id(0), m_first(nullptr), m_second(nullptr), m_data(nullptr), m_armed(false) {}

PCAlarm::~PCAlarm() {
    if (m_armed) Destroy();
    m_mutex.Destroy();
}

bool PCAlarm::Request(unsigned long type, unsigned long param1, unsigned int* answer, bool priority) {
    if (!m_pAlarmManager) return false;
    PTEvent event{};
    event.handler = m_pAlarmManager;
    event.type = type;
    event.param1 = param1;
    event.param2 = reinterpret_cast<long>(answer);
    return PCTask::Send(&event, true, priority) != 0;
}

bool PCAlarm::CheckInterval(unsigned int* interval) {
    if (static_cast<int>(*interval) < -1) {
        PCError::Set(PCErrorNumber::ERROR_OVERFLOW, 0);
        return false;
    }
    if (*interval < 10) *interval = 10;
    return true;
}

int PCAlarm::Initialize() {
    if (m_pAlarmManager) {
        PCLog::_PCAssert_Return_Rel("!m_pAlarmManager", "QZR/Src/PCAlarm", __LINE__);
        return 0;
    }
    PCAlarmManager* manager = new (std::nothrow) PCAlarmManager;
    if (!manager) return 0;
    if (!manager->Create("PCAlarmManager")) {
        delete manager;
        return 0;
    }
    m_pAlarmManager = manager;
    return 1;
}

int PCAlarm::Finalize() {
    PCAlarmManager* manager = m_pAlarmManager;
    if (!manager) return 0;
    if (manager->PCHandler::FlagCreate()) {
        PTEvent event{};
        event.handler = manager;
        event.type = PCTask::EVENT_EXIT;
        PCTask::Send(&event, true, true);
        manager->Destroy();
    }
    delete manager;
    m_pAlarmManager = nullptr;
    return 1;
}

int PCAlarm::PrintAlarms() {
    PCLog::Print(
        "############################### [ PCAlarm :  Printing Alarm List ] "
        "#############################\n");
    const bool sent = Request(PCAlarmManager::EVENT_PRINT_TIMERS, 0, nullptr, true);
    if (!sent) PCLog::_PCAssert_Return_Rel("bRet", "QZR/Src/PCAlarm", __LINE__);
    return sent ? 1 : 0;
}

int PCAlarm::Create(PCTask* task, unsigned int interval, unsigned int count) {
    if (!CheckInterval(&interval)) return 0;
    PTTimerData record{};
    char threadName[16] = "";
    prctl(PR_GET_NAME, threadName, 0, 0, 0);
    std::snprintf(record.creatorName, sizeof record.creatorName, "t-%u:%s", static_cast<unsigned>(gettid()),
                  threadName);
    if (m_armed || (!m_mutex.m_sem.m_pRecord && !m_mutex.Create())) {
        PCError::Set(PCErrorNumber::ERROR_INVALID, 0);
        return 0;
    }
    PCMutexLock hold(m_mutex);
    if (!PCHandler::Create(task)) {
        PCHandler::Destroy();
        PCError::Set(PCErrorNumber::ERROR_INVALID, 0);
        return 0;
    }
    record.interval = interval;
    record.baseCount = count;
    record.handler = this;
    unsigned int id = 0;
    if (!Request(PCAlarmManager::EVENT_CREATE_TIMER, reinterpret_cast<unsigned long>(&record), &id, false)) {
        PCHandler::Destroy();
        PCError::Set(PCErrorNumber::ERROR_AGAIN, 0);
        return 0;
    }
    if (id == 0) {
        PCHandler::Destroy();
        PCError::Set(PCErrorNumber::ERROR_OVERFLOW, 0);
        return 0;
    }
    m_id = id;
    m_armed = true;
    return 1;
}

int PCAlarm::Reset(unsigned int interval, unsigned int count) {
    if (!CheckInterval(&interval)) return 0;
    if (!m_armed || m_id == 0) {
        PCError::Set(PCErrorNumber::ERROR_INVALID, 0);
        return 0;
    }
    PCMutexLock hold(m_mutex);
    PTTimerData record{};
    record.id = m_id;
    record.interval = interval;
    record.baseCount = count;
    record.handler = this;
    unsigned int answer = 1;
    if (!Request(PCAlarmManager::EVENT_RESET_TIMER, reinterpret_cast<unsigned long>(&record), &answer,
                 false)) {
        PCError::Set(PCErrorNumber::ERROR_AGAIN, 0);
        return 0;
    }
    if (answer != 0) {
        PCError::Set(PCErrorNumber::ERROR_INVALID, 0);
        return 0;
    }
    return 1;
}

void PCAlarm::Destroy() {
    if (!m_armed || m_id == 0) {
        PCError::Set(PCErrorNumber::ERROR_INVALID, 0);
        return;
    }
    PCMutexLock hold(m_mutex);
    unsigned int answer = 1;
    if (!Request(PCAlarmManager::EVENT_DELETE_TIMER, m_id, &answer, false)) {
        PCError::Set(PCErrorNumber::ERROR_AGAIN, 0);
        return;
    }
    if (answer != 0) {
        PCError::Set(PCErrorNumber::ERROR_INVALID, 0);
        return;
    }
    m_id = 0;
    PCTask* task = Task();
    PCHandler::Destroy();
    m_armed = false;
    // A firing the task took before the timer went may still be running on
    // it: the task answers a ping only once that handling has returned, so
    // that the caller may then delete the alarm.
    if (task && !pthread_equal(task->m_thread.load(), pthread_self())) PCTask::Ping(task, SETTLE_MS);
}

bool PCAlarm::CallbacksOpen(int type) const {
    if (type != 0) {
        PCError::Set(PCErrorNumber::ERROR_INVALID_ARG, 0);
        return false;
    }
    if (!m_armed) {
        PCError::Set(PCErrorNumber::ERROR_INVALID, 0);
        return false;
    }
    return true;
}

int PCAlarm::SetEventCallback(int type, PTAlarmCallback first, PTAlarmCallback second, const void* data) {
    if (!CallbacksOpen(type)) return 0;
    PCMutexLock hold(m_mutex);
    m_first = first;
    m_second = second;
    m_data = data;
    return 1;
}

int PCAlarm::GetEventCallback(int type, PTAlarmCallback* first, PTAlarmCallback* second, const void** data) {
    if (!CallbacksOpen(type)) return 0;
    PCMutexLock hold(m_mutex);
    if (first) *first = m_first;
    if (second) *second = m_second;
    if (data) *data = m_data;
    return 1;
}

int PCAlarm::OnAlarm(const PTEvent* event) {
    if (!m_armed) {
        PCError::Set(PCErrorNumber::ERROR_INVALID, 0);
        return 0;
    }
    PTAlarmCallback first, second;
    const void* data;
    {
        PCMutexLock hold(m_mutex);
        first = m_first;
        second = m_second;
        data = m_data;
    }
    bool result = first ? first(event, data) : false;
    if (!first || !result) result = t_OnAlarm(event);
    if (second) result = second(event, data) || result;
    return result ? 1 : 0;
}

int PCAlarm::t_OnEvent(const PTEvent* event) {
    return event->type == 0 ? OnAlarm(event) : 0;
}

bool PCAlarm::t_OnAlarm(const PTEvent*) {
    return false;
}
