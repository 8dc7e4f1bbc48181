#include "PCTask.h"

#include <pthread.h>

#include <cstring>
#include <initializer_list>
#include <new>

#include "PCError.h"
#include "PCErrorNumber.h"
#include "PCLog.h"
#include "PCRealDebug.h"
#include "PCSyncDet.h"
#include "PCTaskList.h"
#include "QZRMain.h"

const unsigned long PCTask::EVENT_EXIT;
const unsigned long PCTask::EVENT_USER;
const unsigned long PCTask::EVENT_PING;
const unsigned long PCTask::EVENT_CLEAR_QUEUE;

namespace {

void FreePair(PCSemaphore* pair) {
    pair[0].Destroy();
    pair[1].Destroy();
    delete[] pair;
}

int SendPriority(PTEvent* event) {
    return PCTask::Send(event, false, true);
}

}  // namespace

PCTask::PCTask() : m_waitTime(0), m_bExit(false), m_bRunning(false) {
    for (int i = 0; i < 4; ++i) {
        m_preCallback[i] = m_postCallback[i] = nullptr;
        m_callbackData[i] = nullptr;
    }
    m_name[0] = 0;
}

int PCTask::Create(const char* name, unsigned int waitTime, unsigned long stackSize) {
    m_bRunning = false;
    if (!PCQueue::Create()) return 0;
    m_created = CREATED_MARKER;
    if (!m_pImpl || !m_pImpl->Create(this)) {
        m_created = 0;
        PCQueue::Destroy();
        return 0;
    }
    PrepareLoop(name, waitTime);
    if (!PCThread::Create(name, stackSize)) {
        m_created = 0;
        m_pImpl->Destroy();
        PCQueue::Destroy();
        return 0;
    }
    EnterTaskList();
    return 1;
}

void PCTask::PrepareLoop(const char* name, unsigned int waitTime) {
    m_waitTime = waitTime;
    m_bExit = false;
    std::memset(m_name, 0, sizeof m_name);
    if (name) std::strncpy(m_name, name, sizeof m_name - 1);
    for (int type : {0, 1, 3}) {
        m_preCallback[type] = m_postCallback[type] = nullptr;
        m_callbackData[type] = nullptr;
    }
}

void PCTask::EnterTaskList() {
    if (!PCTaskList::FlagInitialize()) return;
    PCMutexLock hold(*PCTaskList::m_pTaskList);
    PCTaskList::m_pTaskList->Seek(0, 2);
    PCTaskList::m_pTaskList->Add(this, 1);
}

void PCTask::Destroy() {
    if (PCTaskList::FlagInitialize()) {
        PCMutexLock hold(*PCTaskList::m_pTaskList);
        if (PCTaskList::m_pTaskList->Find(this)) PCTaskList::m_pTaskList->Delete();
    }
    PCThread::Destroy();
    PCHandler::Destroy();
    PCQueue::Destroy();
}

void PCTask::t_Main() {
    if (!t_Create()) return;
    m_bRunning = true;
    while (ExecuteEvent()) {
    }
    m_bRunning = false;
    t_Destroy();
}

bool PCTask::t_Create() {
    return true;
}

void PCTask::t_Idle() {}

void PCTask::t_Destroy() {}

int PCTask::t_OnExit(const PTEvent*) {
    return 1;
}

int PCTask::t_OnUser(const PTEvent*) {
    return 1;
}

int PCTask::t_OnClearQueue(const PTEvent*) {
    unsigned int removed;
    return PCQueue::Delete(this, &removed);
}

void PCTask::Deliver(PTEvent& event) {
    if (!event.handler || !event.handler->FlagCreate()) {
        PCQueue::Discard(event);
        return;
    }
    event.handler->t_OnEvent(&event);
    PCQueue::ReleaseSender(event, true);
}

int PCTask::ExecuteEvent() {
    if (m_bExit) return 0;
    PTEvent event;
    if (!GetSync(&event, m_waitTime, false)) {
        t_Idle();
        return 1;
    }
    Deliver(event);
    return 1;
}

int PCTask::t_OnEvent(const PTEvent* event) {
    switch (event->type) {
        case EVENT_EXIT:
            return OnExit(event);
        case EVENT_USER:
            return OnUser(event);
        case EVENT_PING:
            return OnPing(event);
        case EVENT_CLEAR_QUEUE:
            return OnClearQueue(event);
        default:
            return 0;
    }
}

int PCTask::RunHandling(int index, const PTEvent* event, int (PCTask::*hook)(const PTEvent*)) {
    PTEventCallback pre, post;
    const void* data;
    {
        PCMutexLock hold(*static_cast<PCQueue*>(this));
        pre = m_preCallback[index];
        post = m_postCallback[index];
        data = m_callbackData[index];
    }
    int result = pre ? pre(event, data) : 0;
    if (!pre || !result) result = (this->*hook)(event);
    if (post) result = post(event, data) || result;
    return result;
}

int PCTask::OnExit(const PTEvent* event) {
    const int result = RunHandling(0, event, &PCTask::t_OnExit);
    m_bExit = true;
    return result;
}

int PCTask::OnUser(const PTEvent* event) {
    return RunHandling(1, event, &PCTask::t_OnUser);
}

void PCTask::AnswerPair(const PTEvent* event) {
    PCSemaphore* pair = reinterpret_cast<PCSemaphore*>(event->param1);
    if (!pair) return;
    pair[0].Give();
    pair[1].Take();  // the asker has stopped waiting
    FreePair(pair);
}

int PCTask::OnPing(const PTEvent* event) {
    AnswerPair(event);
    return 1;
}

int PCTask::OnClearQueue(const PTEvent* event) {
    const int result = t_OnClearQueue(event);
    AnswerPair(event);
    return result;
}

int PCTask::SetEventCallback(int type, PTEventCallback pre, PTEventCallback post, const void* data) {
    if (type < 0 || type == 2 || type > 3) {
        PCError::Set(PCErrorNumber::ERROR_INVALID_ARG, 0);
        return 0;
    }
    PCMutexLock hold(*static_cast<PCQueue*>(this));
    m_preCallback[type] = pre;
    m_postCallback[type] = post;
    m_callbackData[type] = data;
    return 1;
}

int PCTask::GetEventCallback(int type, PTEventCallback* pre, PTEventCallback* post, const void** data) {
    if (type < 0 || type == 2 || type > 3) {
        PCError::Set(PCErrorNumber::ERROR_INVALID_ARG, 0);
        return 0;
    }
    PCMutexLock hold(*static_cast<PCQueue*>(this));
    if (pre) *pre = m_preCallback[type];
    if (post) *post = m_postCallback[type];
    if (data) *data = m_callbackData[type];
    return 1;
}

int PCTask::AskTask(PCTask* task, unsigned long type, long param2, unsigned int ms, bool listed,
                    int (*send)(PTEvent* event)) {
    PCSemaphore* pair = new (std::nothrow) PCSemaphore[2];
    if (!pair) return 0;
    if (!pair[0].Create(0) || !pair[1].Create(0)) {
        FreePair(pair);
        return 0;
    }
    PTEvent event{};
    event.handler = task;
    event.type = type;
    event.param1 = reinterpret_cast<unsigned long>(pair);
    event.param2 = param2;
    int sent;
    if (listed) {
        if (!PCTaskList::FlagInitialize()) {
            FreePair(pair);
            return 0;
        }
        PCMutexLock hold(*PCTaskList::m_pTaskList);
        if (!PCTaskList::m_pTaskList->Find(task)) {
            FreePair(pair);
            return 0;
        }
        sent = send(&event);
    } else {
        sent = send(&event);
    }
    if (!sent) {
        FreePair(pair);
        return 0;
    }
    const int answered = pair[0].Try(ms);
    // From here the task frees the pair, now or when it reaches the event.
    pair[1].Give();
    return answered;
}

int PCTask::Ping(unsigned int ms) {
    PCRealDebug::Print("### deprecated function called : PCTask::Ping(unsigned long msec)");
    if (pthread_equal(m_thread.load(), pthread_self())) return 0;
    return AskTask(this, EVENT_PING, 0, ms, false, SendPriority);
}

int PCTask::Ping(PCTask* task, unsigned int ms) {
    return AskTask(task, EVENT_PING, 0, ms, true, SendPriority);
}

int PCTask::ClearQueue(PCTask* task, unsigned int ms) {
    return AskTask(task, EVENT_CLEAR_QUEUE, 0, ms, true, SendPriority);
}

int PCTask::Send(PTEvent* event, bool sync, bool priority) {
    return SendPTEvent(event, sync, priority, false);
}

int PCTask::SendAsync(PTEvent* event, bool priority) {
    return SendPTEvent(event, false, priority, true);
}

int PCTask::SendPTEvent(PTEvent* event, bool sync, bool priority, bool async) {
    PCHandler* handler = event->handler;
    if (!handler) return 0;
    bool native;
    {
        QZR0400::PCBinder_SP<QZR0400::PCBinder> binder = handler->AsBinder();
        native = binder.ptr && binder.isNative;
    }
    event->sender = PCErrorNumber::GetThreadID();
    // A handler of another process is reached through the driver, which
    // single-process mode does not have.
    if (!native) {
        const int result = g_single ? 0 : SendRemote(event, sync, priority, async);
        event->FreeArchive();  // its bytes travelled; the receiver has its own
        return result;
    }
    const int result = SendLocal(event, sync, priority);
    if (event->paramForm == 1) {
        if (!result) event->FreeArchive();
        event->param1 = 0;  // a queued copy owns the archive now
    }
    return result;
}

int PCTask::SendRemote(PTEvent* event, bool sync, bool priority, bool async) {
    PCHandler* handler = event->handler;
    if (!handler->m_pImpl) return 0;
    PCHandler::PTEventWrapper wrapper{};
    wrapper.type = event->type;
    wrapper.sender = event->sender;
    wrapper.sync = sync;
    wrapper.priority = priority;
    wrapper.paramForm = event->paramForm;
    if (event->paramForm == 0) {
        wrapper.word1 = event->param1;
        wrapper.word2 = static_cast<unsigned long>(event->param2);
        wrapper.word3 = static_cast<unsigned long>(event->param3);
        wrapper.word4 = static_cast<unsigned long>(event->param4);
    } else if (event->paramForm == 1) {
        wrapper.word1 = static_cast<unsigned long>(event->param2);
        wrapper.word2 = static_cast<unsigned long>(event->param3);
        wrapper.word3 = static_cast<unsigned long>(event->param4);
        wrapper.word4 = event->param1;
    }
    return handler->m_pImpl->SendMsg(&wrapper, async) ? 1 : 0;
}

int PCTask::SendLocal(PTEvent* event, bool sync, bool priority) {
    PCTask* task = event->handler->Task();
    if (!task) return 0;
    if (sync && pthread_equal(task->m_thread.load(), pthread_self()))
        return SendLocalSelf(event, true, priority);
    return SendLocalOther(event, sync, priority);
}

int PCTask::SendLocalSelf(PTEvent* event, bool, bool priority) {
    if (!priority) {
        PCLog::_PCAssert_Return_Rel("priority", "QZR/Src/PCTask", 905);
        return 0;
    }
    const int index = PCSyncDet::PCTaskSyncMonitoring(pthread_self(), event);
    event->handler->t_OnEvent(event);
    if (index >= 0) PCSyncDet::Remove(index);
    return 1;
}

int PCTask::SendLocalOther(PTEvent* event, bool sync, bool priority) {
    PCTask* task = event->handler->Task();
    if (!task || !task->PCHandler::FlagCreate()) return 0;
    const int index = sync ? PCSyncDet::PCTaskSyncMonitoring(pthread_self(), event) : -1;
    const int result = task->PutSync(event, sync, priority);
    if (index >= 0) PCSyncDet::Remove(index);
    return result;
}
