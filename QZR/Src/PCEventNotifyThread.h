#ifndef QZR_PCEVENTNOTIFYTHREAD_H
#define QZR_PCEVENTNOTIFYTHREAD_H

#include <atomic>

#include "PCQueue.h"
#include "PCThread.h"

// Turns each event arriving in one queue of a multi-queue task into one
// count of the task's notify semaphore.
class PCEventNotifyThread : public PCThread {
public:
    PCEventNotifyThread()
        : m_pQueue(nullptr), m_pNotify(nullptr), m_bExit(false), m_bRunning(false), m_waitTime(0) {}
    void t_Main() override;
    ~PCEventNotifyThread() override {}
    // Stops the loop and waits until the thread has ended.
    void Destroy() override;

    // Starts the thread (8192-byte stack) watching queue for notify.
    int Create(const char* name, PCQueue* queue, PCSemaphore* notify, unsigned int waitTime);
    // One wait on the queue's count; 0 once stopping.
    int ExecuteEvent();

    PCQueue* m_pQueue;
    PCSemaphore* m_pNotify;
    std::atomic<bool> m_bExit;
    std::atomic<bool> m_bRunning;
    unsigned int m_waitTime;
};

#endif
