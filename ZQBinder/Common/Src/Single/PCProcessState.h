#ifndef ZQBINDER_PCPROCESSSTATE_H
#define ZQBINDER_PCPROCESSSTATE_H

#include <pthread.h>
#include <semaphore.h>
#include <sys/types.h>

#include "PCBinder.h"
#include "PCMutex.h"

namespace QZR0400 {

// The process's end of the IPC driver: the device, its receive area, the
// service lock and the pool of threads that wait in the driver for calls.
// Exists only in multi-process mode.
class PCProcessState {
public:
    static const int PROTOCOL_VERSION = 11;
    static const int MAX_POOL_THREADS = 15;

    // Null in single-process mode or when the thread key cannot be made.
    static PCProcessState* Create();
    static PCProcessState* Self();
    static void Destroy();
    // Keeps the constructor from opening the device.
    static void setSingleProcess(bool single);

    void StartThreadPool();
    // Starts one more pool thread; while the main thread and the maximum
    // beside it run, the next of them that leaves the pool joins it again
    // instead.
    void spawnPooledThread(bool isMain);
    // For a pool thread that has left the pool: true when it joins it again
    // (under its new number), else it ends.
    bool leavePool();
    // The owner may lock again; unlock by another thread does nothing.
    void ServiceLock();
    void ServiceUnlock();
    int WritetBoardInfo(int value);
    int ReadBoardInfo(int* value);

    static void setArgs(int argc, const char* const* argv);
    static int getArgC();
    static const char* const* getArgV();
    // Shows name in place of the arguments (what ps shows).
    static void setArgV0(const char* name);

    PCMutex* m_pSvmMutex;
    int driverFd;
    void* mappedArea;
    pthread_mutex_t lock;
    bool poolStarted;
    int nextPoolThreadNumber;
    // Pool threads running, and threads asked for while the pool was full.
    int livePoolThreads;
    int deferredSpawns;

private:
    PCProcessState();
    ~PCProcessState();
    void openDriver();
};

typedef int (*thread_func_t)(void* argument);

// The small thread layer of the pool threads.
class Thread : public PINoCopy {
public:
    Thread();
    virtual ~Thread();
    // INVALID_OPERATION while running; UNKNOWN_ERROR when the thread cannot
    // start.
    virtual int run(const char* name, int priority, uint32_t stackSize);
    virtual void requestExit();
    virtual int readyToRun() { return 0; }
    // Repeated while it returns true.
    virtual bool threadLoop() = 0;

    bool exitPending() const;
    // WOULD_BLOCK from the thread itself.
    int requestExitAndWait();

protected:
    // The thread deletes its object when it ends.
    bool m_deleteWhenDone = false;

private:
    static int _threadLoop(void* self);

    pthread_t threadId;
    bool m_started = false;
    mutable pthread_mutex_t lock;
    pthread_cond_t exitCondition;
    int status;
    bool m_exitPending;
    bool running;
    Thread* holdSelf;
    pid_t tid;
};

class PoolThread : public Thread {
public:
    explicit PoolThread(bool main) : isMain(main) { m_deleteWhenDone = true; }
    bool threadLoop() override;

    bool isMain;
};

// The start record of a named thread.
struct thread_data_t {
    thread_func_t entry;
    void* argument;
    int priority;
    char name[16];
    // Given by the creator once it has named the thread.
    sem_t named;
    static void* trampoline(void* record);
};

extern "C" {
bool CreateRawThreadEtc(thread_func_t entry, void* argument, const char* name, int priority,
                        uint32_t stackSize, pthread_t* idOut);
bool CreateThreadEtc(thread_func_t entry, void* argument, const char* name, int priority, uint32_t stackSize,
                     pthread_t* idOut);
pthread_t GetThreadId();
}

}  // namespace QZR0400

#endif
