#ifndef QZR_PCTHREAD_H
#define QZR_PCTHREAD_H

#include <pthread.h>

#include <atomic>

#include "PCSemaphore.h"

// A detached POSIX thread whose body is t_Main. Create starts it through a
// start semaphore; the body's end is announced on the exit semaphore, which
// Destroy waits for. Nothing stops the body from outside: derived classes
// make t_Main return first.
class PCThread {
public:
    PCThread();
    // The body; runs once on the new thread.
    virtual void t_Main() = 0;
    virtual ~PCThread() {}
    // From another thread: waits until the body has returned and releases
    // the start and exit semaphores; in every case releases m_tidReady.
    // Called at most once, after a successful Create.
    virtual void Destroy();

    // 1 when the thread was created, 0 otherwise (everything made is
    // released). The name is cut to 15 characters; a stack size the system
    // refuses leaves its default in force.
    int Create(const char* name, unsigned long stackSize);
    // Nice value of this thread by level (0: -10, 1: 0, 2: 10); waits until
    // the thread has reported its kernel id. 1, or 0 for another level or
    // when the system refuses.
    int SetPriority(int level);

    // Handle written by Create; (pthread_t)-1 once the body has returned.
    std::atomic<pthread_t> m_thread;
    // Kernel thread id; -1 until the thread has started.
    std::atomic<int> m_tid;
    PCSemaphore m_tidReady;
    PCSemaphore m_start;
    PCSemaphore m_exit;
    char m_name[16];

private:
    static void* StartRoutine(void* argument);
};

// Priorities of the calling thread.
class PCThreadSelf {
public:
    // The level table of PCThread::SetPriority, for the calling thread.
    static int SetPriority(int level);
};

#endif
