#include "PCEventNotifyThread.h"

int PCEventNotifyThread::Create(const char* name, PCQueue* queue, PCSemaphore* notify,
                                unsigned int waitTime) {
    m_pQueue = queue;
    m_pNotify = notify;
    m_waitTime = waitTime;
    m_bExit = false;
    return PCThread::Create(name, 8192);
}

void PCEventNotifyThread::t_Main() {
    m_bRunning = true;
    while (ExecuteEvent()) {
    }
    m_bRunning = false;
}

int PCEventNotifyThread::ExecuteEvent() {
    if (m_bExit) return 0;
    if (m_pQueue->Try(m_waitTime) && !m_bExit) m_pNotify->Give();
    return 1;
}

void PCEventNotifyThread::Destroy() {
    m_bExit = true;
    m_pQueue->Give();  // wakes a waiting Try
    PCThread::Destroy();
    m_pQueue = nullptr;
    m_pNotify = nullptr;
}
