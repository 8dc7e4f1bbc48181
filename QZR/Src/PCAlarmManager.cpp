#include "PCAlarmManager.h"

#include <cstring>
#include <new>

#include "PCLog.h"
#include "PCTime.h"

const unsigned long PCAlarmManager::EVENT_CREATE_TIMER;
const unsigned long PCAlarmManager::EVENT_DELETE_TIMER;
const unsigned long PCAlarmManager::EVENT_RESET_TIMER;
const unsigned long PCAlarmManager::EVENT_PRINT_TIMERS;
const int PCAlarmManager::MAX_TIMERS;
const unsigned int PCAlarmManager::MAX_FIRED;
const unsigned int PCAlarmManager::RETRY_MS;

namespace {

void Banner(int left, const char* title, int right) {
    char line[160];
    std::memset(line, '#', static_cast<size_t>(left));
    const size_t titleLength = std::strlen(title);
    std::memcpy(line + left, title, titleLength);
    std::memset(line + left + titleLength, '#', static_cast<size_t>(right));
    line[left + titleLength + static_cast<size_t>(right)] = 0;
    PCLog::Print("%s\n", line);
}

}  // namespace

PCAlarmManager::PCAlarmManager()
    : m_idCounter(0), m_wrapped(false), m_pActive(nullptr), m_pInactive(nullptr), m_fireNow(false) {
    for (PTTimerNode*& slot : m_fired) slot = nullptr;
}

PCAlarmManager::~PCAlarmManager() {
    FreeLists();
}

void PCAlarmManager::FreeLists() {
    if (m_pActive) m_pActive->DeleteAll();
    if (m_pInactive) m_pInactive->DeleteAll();
    delete m_pActive;
    delete m_pInactive;
    m_pActive = nullptr;
    m_pInactive = nullptr;
}

int PCAlarmManager::Create(const char* name) {
    m_idCounter = 0;
    m_wrapped = m_fireNow = false;
    FreeLists();
    m_pActive = new (std::nothrow) PCOrderedTimerList;
    m_pInactive = new (std::nothrow) PCTimerList;
    if (!m_pActive || !m_pInactive) {
        FreeLists();
        return 0;
    }
    return PCTask::Create(name, 1000, 8192);
}

void PCAlarmManager::Destroy() {
    PCTask::Destroy();
    FreeLists();
}

unsigned int PCAlarmManager::GenerateId() {
    do {
        if (++m_idCounter == 0) {
            m_idCounter = 1;
            m_wrapped = true;
        }
    } while (m_wrapped && FindId(m_idCounter));
    return m_idCounter;
}

int PCAlarmManager::FindId(unsigned int id) const {
    return m_pActive->FindId(id) || m_pInactive->FindId(id);
}

PTTimerNode* PCAlarmManager::FindAndRemove(unsigned int id) {
    PTTimerNode* node = m_pActive->FindAndRemove(id);
    return node ? node : m_pInactive->FindAndRemove(id);
}

void PCAlarmManager::AddTimer(PTTimerNode* node) {
    PTTimerData& timer = *node->data;
    // Due once interval whole milliseconds have passed: the manager looks
    // at its timers whenever it runs, not only when its wait ends.
    timer.start = PCTime::NextTick();
    if (timer.progressCount != timer.baseCount && timer.interval != PTTimerData::INFINITE_INTERVAL)
        m_pActive->AddOrdered(node);
    else
        m_pInactive->AddAtBeg(node);
}

void PCAlarmManager::DropQueued(const PTTimerData& timer) {
    PCTask* task = timer.handler ? timer.handler->Task() : nullptr;
    unsigned int dropped;
    if (task) task->PCQueue::Delete(timer.handler, &dropped);
}

int PCAlarmManager::DeleteTimer(unsigned int id) {
    PTTimerNode* node = FindAndRemove(id);
    if (!node) {
        PrintTimerList();
        return 0;
    }
    DropQueued(*node->data);
    delete node;
    return 1;
}

int PCAlarmManager::ResetTimer(const PTTimerData* request) {
    PTTimerNode* node = FindAndRemove(request->id);
    if (!node) {
        PrintTimerList();
        return 0;
    }
    PTTimerData& timer = *node->data;
    DropQueued(timer);
    timer.progressCount = 0;
    timer.interval = request->interval;
    timer.baseCount = request->baseCount;
    AddTimer(node);
    return 1;
}

void PCAlarmManager::ReAdjustTimers(unsigned int fired) {
    for (unsigned int i = 0; i < fired; ++i) {
        PTTimerNode* node = m_fired[i];
        m_fired[i] = nullptr;
        AddTimer(node);
    }
}

unsigned int PCAlarmManager::NextWait(unsigned long now, unsigned int deferred) const {
    if (!m_pActive->m_first) return 0xFFFFFFFFu;
    const long remaining = m_pActive->m_first->data->Remaining(now);
    if (remaining > 0) return static_cast<unsigned int>(remaining);
    // What is due now and could not be sent waits a little, not a spin.
    return deferred ? RETRY_MS : 0;
}

unsigned int PCAlarmManager::FirePendingAlarms() {
    unsigned int deferred = 0;
    const unsigned int fired = m_pActive->FireTimers(m_fired, MAX_FIRED, PCTime::Tick(), &deferred);
    ReAdjustTimers(fired);
    return NextWait(PCTime::Tick(), deferred);
}

void PCAlarmManager::t_Idle() {
    m_fireNow = false;
    m_waitTime = FirePendingAlarms();
}

int PCAlarmManager::ExecuteEvent() {
    const int result = PCTask::ExecuteEvent();
    if (result && m_fireNow) t_Idle();
    return result;
}

int PCAlarmManager::t_OnEvent(const PTEvent* event) {
    if (event->type <= EVENT_CLEAR_QUEUE) {
        PCTask::t_OnEvent(event);
        if (event->type == EVENT_EXIT) return 1;
    }
    unsigned int* answer = reinterpret_cast<unsigned int*>(event->param2);
    switch (event->type) {
        case EVENT_CREATE_TIMER: {
            unsigned int id = 0;
            if (m_pActive->m_count + m_pInactive->m_count < MAX_TIMERS) {
                if (PTTimerNode* node = new (std::nothrow) PTTimerNode) {
                    node->record = *reinterpret_cast<const PTTimerData*>(event->param1);
                    node->data = &node->record;
                    node->next = nullptr;
                    node->record.id = id = GenerateId();
                    node->record.progressCount = 0;
                    AddTimer(node);
                }
            }
            *answer = id;
            break;
        }
        case EVENT_DELETE_TIMER:
            *answer = DeleteTimer(static_cast<unsigned int>(event->param1)) ? 0 : 1;
            break;
        case EVENT_RESET_TIMER:
            *answer = ResetTimer(reinterpret_cast<const PTTimerData*>(event->param1)) ? 0 : 1;
            break;
        case EVENT_PRINT_TIMERS:
            PrintTimerList();
            break;
        default:
            break;
    }
    const unsigned int wait = NextWait(PCTime::Tick(), 0);
    m_fireNow = wait == 0;
    m_waitTime = wait;
    return 1;
}

void PCAlarmManager::PrintTimerList() {
    const unsigned long now = PCTime::Tick();
    Banner(35, " [ PCAlarm: Active Alarms ] ", 33);
    m_pActive->PrintTimer(now);
    Banner(33, " [ PCAlarm: Not-Active Alarms ] ", 31);
    m_pInactive->PrintTimer(now);
    char rule[98];
    std::memset(rule, '-', 96);
    rule[96] = 0;
    PCLog::Print("%s\n", rule);
}
