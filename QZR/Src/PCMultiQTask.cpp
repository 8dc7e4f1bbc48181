#include "PCMultiQTask.h"

#include <pthread.h>

#include <cstring>
#include <initializer_list>
#include <new>

#include "PCTaskList.h"

namespace {

int SendToFirstQueue(PTEvent* event) {
    return PCMultiQTask::Send(event, false, true, 0);
}

}  // namespace

PCMultiQTask::~PCMultiQTask() {
    ReleaseQueues();
}

void PCMultiQTask::ReleaseQueues() {
    if (m_notifyThreads) {
        for (unsigned int i = 0; i < m_queueCount; ++i) {
            if (!m_notifyThreads[i]) continue;
            if (m_notifyThreads[i]->m_start.m_pRecord) m_notifyThreads[i]->Destroy();
            delete m_notifyThreads[i];
        }
        delete[] m_notifyThreads;
        m_notifyThreads = nullptr;
    }
    if (m_queues) {
        for (unsigned int i = 1; i < m_queueCount; ++i) {
            if (!m_queues[i]) continue;
            m_queues[i]->Destroy();
            delete m_queues[i];
        }
        delete[] m_queues;
        m_queues = nullptr;
    }
    m_notify.Destroy();
}

int PCMultiQTask::Create(const char* name, unsigned int waitTime, unsigned long stackSize,
                         unsigned int queueCount) {
    m_bRunning = false;
    if (queueCount == 0) return 0;
    if (!PCQueue::Create()) return 0;
    bool made = m_notify.Create(0) != 0;
    m_queueCount = queueCount;
    if (made) m_queues = new (std::nothrow) PCQueue*[queueCount]();
    made = made && m_queues;
    if (made) {
        m_queues[0] = this;
        for (unsigned int i = 1; i < queueCount && made; ++i) {
            m_queues[i] = new (std::nothrow) PCQueue;
            made = m_queues[i] && m_queues[i]->Create();
        }
    }
    if (made) {
        m_created = CREATED_MARKER;
        made = m_pImpl && m_pImpl->Create(this);
    }
    if (made) {
        PrepareLoop(name, waitTime);
        made = PCThread::Create(name, stackSize) != 0;
    }
    if (!made) {
        m_created = 0;
        if (m_pImpl) m_pImpl->Destroy();
        ReleaseQueues();
        m_queueCount = 0;
        PCQueue::Destroy();
        return 0;
    }
    m_notifyThreads = new (std::nothrow) PCEventNotifyThread*[queueCount]();
    for (unsigned int i = 0; m_notifyThreads && i < queueCount; ++i) {
        m_notifyThreads[i] = new (std::nothrow) PCEventNotifyThread;
        if (m_notifyThreads[i])
            m_notifyThreads[i]->Create("MQEventNotify", m_queues[i], &m_notify, m_waitTime);
    }
    EnterTaskList();
    return 1;
}

void PCMultiQTask::Destroy() {
    PCTask::Destroy();
}

int PCMultiQTask::t_OnEvent(const PTEvent* event) {
    return event->type == EVENT_EXIT ? OnMutiQExit(event) : PCTask::t_OnEvent(event);
}

int PCMultiQTask::t_OnClearQueue(const PTEvent* event) {
    const unsigned long index = static_cast<unsigned long>(event->param2);
    if (!m_queues || index >= m_queueCount) return 0;
    unsigned int removed;
    return m_queues[index]->Delete(this, &removed);
}

int PCMultiQTask::OnMutiQExit(const PTEvent* event) {
    const int result = OnExit(event);
    ReleaseQueues();
    return result;
}

int PCMultiQTask::ExecuteEvent() {
    if (m_bExit) return 0;
    if (!m_notify.Try(m_waitTime)) return 1;
    PTEvent event;
    for (unsigned int i = 0; m_queues && i < m_queueCount; ++i) {
        // The notify thread took the queue's count already.
        if (!m_queues[i]->GetSyncQData(&event, false)) continue;
        Deliver(event);
        return 1;
    }
    return 1;
}

int PCMultiQTask::Send(PTEvent* event, bool sync, bool priority, unsigned int index) {
    PCTask* owner = event->handler ? event->handler->Task() : nullptr;
    PCMultiQTask* task = dynamic_cast<PCMultiQTask*>(owner);
    if (!task) return 0;
    if (sync && pthread_equal(task->m_thread.load(), pthread_self())) {
        if (!priority) return 0;
        event->handler->t_OnEvent(event);
        return 1;
    }
    if (!task->m_queues || index >= task->m_queueCount) return 0;
    return task->m_queues[index]->PutSync(event, sync, priority);
}

int PCMultiQTask::ClearQueue(PCMultiQTask* task, unsigned int index, unsigned int ms) {
    return AskTask(task, EVENT_CLEAR_QUEUE, static_cast<long>(index), ms, true, SendToFirstQueue);
}

int PCMultiQTask::Size(unsigned int index, int which) {
    if (!m_queues || index >= m_queueCount) return 0;
    return m_queues[index]->Size(which);
}
