#ifndef QZR_PCTASK_H
#define QZR_PCTASK_H

#include <atomic>

#include "PCHandler.h"
#include "PCQueue.h"
#include "PCThread.h"

// A thread with an event queue and an event loop: each event goes to the
// addressed handler's t_OnEvent on this thread, t_Idle runs when nothing
// arrived within the wait time. The task is its own handler; other
// handlers may be bound to it. Live tasks are entered in the task list.
class PCTask : public PCThread, public PCQueue, public PCHandler {
public:
    static const unsigned long EVENT_EXIT = 0;
    static const unsigned long EVENT_USER = 1;
    static const unsigned long EVENT_PING = 2;
    static const unsigned long EVENT_CLEAR_QUEUE = 3;

    // Returns true when the event counts as handled.
    typedef bool (*PTEventCallback)(const PTEvent* event, const void* data);

    PCTask();
    void t_Main() override;
    ~PCTask() override {}
    // Leaves the task list, waits for the thread (from another thread),
    // unbinds the handler (queued events for it are removed) and destroys
    // the queue. It does not stop the loop: send EVENT_EXIT first.
    void Destroy() override;
    // The default returns true; false ends the thread at once.
    virtual bool t_Create();
    virtual void t_Idle();
    virtual void t_Destroy();
    // Types 0..3 as the library defines them; any other type gives 0.
    int t_OnEvent(const PTEvent* event) override;
    virtual int t_OnExit(const PTEvent* event);
    virtual int t_OnUser(const PTEvent* event);
    // Removes every queued event for the task's own handler.
    virtual int t_OnClearQueue(const PTEvent* event);
    // One turn of the loop; 0 once the task is stopping.
    virtual int ExecuteEvent();

    // Creates the queue, binds the handler, starts the thread and enters the
    // task in the task list; events may be sent as soon as it returned 1.
    int Create(const char* name, unsigned int waitTime, unsigned long stackSize);

    // Sends to the task of event->handler (sender filled in). With sync it
    // returns once the handler ran: 1, or 0 when it could not run (its
    // handler unbound or removed: DEAD_OBJECT). A synchronous send to the
    // calling task itself runs the handler at once, only with priority.
    static int Send(PTEvent* event, bool sync, bool priority);
    static int SendAsync(PTEvent* event, bool priority);
    static int SendPTEvent(PTEvent* event, bool sync, bool priority, bool async);
    static int SendLocal(PTEvent* event, bool sync, bool priority);
    // To a handler of another process, through its proxy.
    static int SendRemote(PTEvent* event, bool sync, bool priority, bool async);
    static int SendLocalSelf(PTEvent* event, bool sync, bool priority);
    static int SendLocalOther(PTEvent* event, bool sync, bool priority);

    int OnExit(const PTEvent* event);
    int OnUser(const PTEvent* event);
    int OnPing(const PTEvent* event);
    int OnClearQueue(const PTEvent* event);

    // Types 0, 1 and 3; another type gives ERROR_INVALID_ARG and 0.
    int SetEventCallback(int type, PTEventCallback pre, PTEventCallback post, const void* data);
    int GetEventCallback(int type, PTEventCallback* pre, PTEventCallback* post, const void** data);

    // Deprecated; 0 at once on the task's own thread.
    int Ping(unsigned int ms);
    // 1 when the task answered (or cleared its queue) within ms.
    static int Ping(PCTask* task, unsigned int ms);
    static int ClearQueue(PCTask* task, unsigned int ms);

    unsigned int m_waitTime;
    std::atomic<bool> m_bExit;
    std::atomic<bool> m_bRunning;
    PTEventCallback m_preCallback[4];
    PTEventCallback m_postCallback[4];
    const void* m_callbackData[4];
    char m_name[16];

protected:
    // Answers a ping or clear-queue event's semaphore pair.
    static void AnswerPair(const PTEvent* event);
    // Sends a ping or clear-queue event with param2 through send, to a task
    // found in the task list, and waits up to ms for the answer.
    static int AskTask(PCTask* task, unsigned long type, long param2, unsigned int ms, bool listed,
                       int (*send)(PTEvent* event));
    // Runs an event taken from a queue, or drops it when its handler is no
    // longer bound; answers a synchronous sender either way.
    static void Deliver(PTEvent& event);
    // The wait time, the name cut to 15 characters and cleared callbacks.
    void PrepareLoop(const char* name, unsigned int waitTime);
    // Appends the task to the task list under the list's lock.
    void EnterTaskList();

private:
    int RunHandling(int index, const PTEvent* event, int (PCTask::*hook)(const PTEvent*));
};

#endif
