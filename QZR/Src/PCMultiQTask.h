#ifndef QZR_PCMULTIQTASK_H
#define QZR_PCMULTIQTASK_H

#include "PCEventNotifyThread.h"
#include "PCTask.h"

// A task with several event queues: queue 0 is its own, queues from 1 are
// extra ones that senders address by index. One "MQEventNotify" thread per
// queue signals the task, which serves the queues in index order, so a
// lower index always goes first.
class PCMultiQTask : public PCTask {
public:
    PCMultiQTask() : m_queues(nullptr), m_notifyThreads(nullptr), m_queueCount(0) {}
    ~PCMultiQTask() override;
    // As PCTask::Destroy; the extra queues and notify threads went with the
    // exit event already.
    void Destroy() override;
    // 0 exit, 1 user, 2 ping, 3 clear queue param2; any other type 0.
    int t_OnEvent(const PTEvent* event) override;
    // Removes from queue param2 every event for the task's own handler.
    int t_OnClearQueue(const PTEvent* event) override;
    // Serves the lowest queue that holds an event; never calls t_Idle.
    int ExecuteEvent() override;

    // As PCTask::Create, with queueCount queues (at least 1; 0 fails).
    int Create(const char* name, unsigned int waitTime, unsigned long stackSize, unsigned int queueCount);
    // Puts event into queue index of the multi-queue task of its handler; 0
    // for any other task or index. A synchronous send from the task's own
    // thread runs the handler at once, only with priority.
    static int Send(PTEvent* event, bool sync, bool priority, unsigned int index);
    static int ClearQueue(PCMultiQTask* task, unsigned int index, unsigned int ms);
    int Size() { return 0; }
    int Size(unsigned int index, int which);
    // The exit handling: ends the notify threads and frees the extra queues.
    int OnMutiQExit(const PTEvent* event);

    PCQueue** m_queues;
    PCSemaphore m_notify;
    PCEventNotifyThread** m_notifyThreads;
    unsigned int m_queueCount;

private:
    void ReleaseQueues();
};

#endif
