#ifndef QUORVEX_BASE_THREAD_H
#define QUORVEX_BASE_THREAD_H

#include <pthread.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ConditionVariable.h"
#include "Mutex.h"
#include "Noncopyable.h"
#include "Semaphore.h"
#include "Time.h"
#include "ZVErr.h"

namespace quorvex {
namespace base {

class ThreadConfig;

// Base of every thread of the runtime: the subclass supplies Run, the base
// creates the system thread with its configuration's name, stack size and
// priority, announces when it runs and lets its owner wait for its end.
// Priorities are on a scale of 1 to 99 mapped linearly onto the system's
// range for SCHED_OTHER; 0 means not set.
class Thread : private Noncopyable {
public:
    enum State { Created = 0, Running = 1, Finished = 2, Joined = 3 };

    static constexpr unsigned char minPriority = 1;
    static constexpr unsigned char maxPriority = 99;
    static constexpr unsigned int defaultStackSize = 65536;

    Thread(ThreadConfig* config, const std::string& name);
    // Waits for the end of the thread, except in a delete-self thread that
    // deletes itself.
    virtual ~Thread();

    // Starts the system thread unless it is running; a finished thread is
    // started anew. When the system thread cannot be created the state is
    // Joined and WaitRunning returns at once.
    virtual void Start();
    virtual void Run() = 0;

    // Returns once the thread has reached Run (or could not be created).
    void WaitRunning();
    // Joins the thread; 0 waits without limit. ZVErr_TimedOut with its
    // detail leaves the thread running; ZVErr_WaitingSelf on the thread
    // itself.
    ZVErr Wait(const Time& timeout);
    // Joins the thread unless it still runs at the deadline (ZVErr_TimedOut).
    ZVErr Wait(const Deadline& deadline);
    // Leaves a thread that may still run to end by itself: it is detached
    // and its object goes when Run returns (at once when it has). The
    // caller never touches the object again.
    void Abandon();
    // Before Start: the thread runs detached and deletes its own object.
    void SetDeleteSelf(bool deleteSelf);

    State GetState() const;
    unsigned char GetPriority() const;
    // Applied at once to a running thread, else kept for the next start; a
    // priority the system refuses leaves the old one.
    void SetPriority(unsigned char priority);
    // The configuration's name, then " [name]" when the thread has one.
    std::string GetName() const;
    // Shown by the thread listing while not empty, in place of "RUNNING".
    // A subclass may build the text only when it is asked for.
    void SetStatusText(const std::string& text);
    virtual std::string GetStatusText() const;
    // The system id while the thread runs its body, else 0.
    unsigned long GetThreadId() const { return m_systemId; }

    static unsigned long CurrentThreadId();
    // The Thread running the calling thread, or null (the main thread).
    static Thread* CurrentThread();
    static std::string CurrentThreadName();
    static void Sleep(const Time& time);

    struct Impl;

private:
    friend class ThreadConfig;

    static void* localstart(void* thread);

    const std::unique_ptr<Impl> m_impl;
    std::atomic<ThreadConfig*> m_config;
    const std::string m_name;
    std::string m_statusText;
    std::atomic<unsigned long> m_systemId;
};

struct Thread::Impl {
    // The system's priority range for SCHED_OTHER, read at start-up.
    static int minPriority;
    static int maxPriority;

    static int QuorvexPriorityToLinuxPriority(unsigned char priority);
    static unsigned char LinuxPriorityToQuorvexPriority(int systemPriority);

    ZVErr setThreadPriority(int systemPriority);
    void joinThread();
    // With the state lock held: false when there is nothing to wait for
    // (joined already, *result untouched) or the caller is the thread itself
    // (*result ZVErr_WaitingSelf).
    bool joinable(ZVErr* result);
    // With the state lock held: joins a thread that has finished.
    ZVErr join();
    // With the state lock held: waits for the end of Run until the
    // deadline, then joins the thread if it has finished.
    ZVErr joinBy(const Deadline& deadline);

    // Guards state, priority, status text and the system thread handle.
    mutable Mutex stateLock{MutexRank_ThreadState, "ThreadState"};
    // Held by Start across thread creation.
    Mutex startLock{MutexRank_StateStartMutex, "StateStartMutex"};
    // Broadcast when Run has returned.
    ConditionVariable stateCondition;
    pthread_t thread{};
    State state = Created;
    bool deleteSelf = false;
    // Posted once by each start, when the thread reaches Run.
    Semaphore running{0};
    unsigned char priority = 0;
    unsigned int stackSize = defaultStackSize;
};

// The stack size and priority shared by the threads of one kind, with the
// set of its running threads. Configurations are global objects registered
// by name during static initialisation.
class ThreadConfig : private Noncopyable {
public:
    // priority 0 inherits the creating thread's; stackSize 0 is the default.
    ThreadConfig(const char* name, unsigned char priority, unsigned int stackSize);
    ~ThreadConfig();

    // Also applied to every running thread of the configuration.
    void setPriority(unsigned char priority);
    // For threads started later.
    void setStackSize(unsigned int stackSize);

    const std::string& getName() const { return m_name; }
    unsigned char getPriority() const;
    unsigned int getStackSize() const;
    // Threads ever started with the configuration, the most that ran at
    // once, and those running now.
    int getStartedCount() const;
    int getPeak() const;
    int getLiveCount() const;

    static ThreadConfig* find(const std::string& name);
    // In name order.
    static std::vector<ThreadConfig*> allConfigs();

    void removeThread(Thread* thread);
    // Logs the configurations that have running threads (all: every one)
    // with their threads, then "Running: N".
    static void dumpThreads(bool all, bool locks);

private:
    friend class Thread;
    void addThread(Thread* thread);

    mutable Mutex m_lock{MutexRank_ThreadConfig, "ThreadConfig"};
    const std::string m_name;
    unsigned int m_stackSize;
    unsigned char m_priority;
    std::set<Thread*> m_threads;
    int m_started = 0;
    int m_peak = 0;
};

// The foundation library's configurations.
extern ThreadConfig THREAD_MESSAGE_SENDER;
extern ThreadConfig THREAD_TELNET_SERVER;
extern ThreadConfig THREAD_TELNET_CONNECTION;
extern ThreadConfig THREAD_CERTSTATUS;
extern ThreadConfig THREAD_HTTP_DOWNLOADER;
extern ThreadConfig THREAD_HTTPREQUEST_MANAGER;
extern ThreadConfig THREAD_ZELP_HEARTBEAT_SENDER;
extern ThreadConfig THREAD_ZEQ_QUIT;
extern ThreadConfig THREAD_ZEQ_POOL;
extern ThreadConfig THREAD_ZELP_PLAYDATA_SENDER;
extern ThreadConfig THREAD_PERIODIC_WORKER;
extern ThreadConfig THREAD_DNS_MANAGER;
extern ThreadConfig THREAD_DNS_WORKER;
extern ThreadConfig THREAD_MC_EVENT;
extern ThreadConfig THREAD_MC_MANIFEST_CACHE;
extern ThreadConfig THREAD_MC_SUBTITLE_MANAGER;
extern ThreadConfig THREAD_MC_TRICKPLAY_MANAGER;
extern ThreadConfig THREAD_MC_PUMPING;

}  // namespace base
}  // namespace quorvex

namespace quorvex {
namespace zoklog {
extern base::ThreadConfig THREAD_INSTRUMENTATION_COLLECTOR;
// Posts the collector's batches, so that a slow peer never holds it up.
extern base::ThreadConfig THREAD_INSTRUMENTATION_SENDER;
}  // namespace zoklog
}  // namespace quorvex

// Configurations of the storage bridge, the UI engine, the local HTTP
// bridge, the device layer and multi-device control.
extern quorvex::base::ThreadConfig THREAD_STORAGE_BRIDGE;
extern quorvex::base::ThreadConfig THREAD_VELMAR_CONSOLE;
extern quorvex::base::ThreadConfig THREAD_VELMAR_IMAGE_DECODER;
extern quorvex::base::ThreadConfig THREAD_VELMAR_JSC_EVENTCONNECTION;
extern quorvex::base::ThreadConfig THREAD_VELMAR_ANIMATION;
extern quorvex::base::ThreadConfig THREAD_VELMAR_FLIP;
extern quorvex::base::ThreadConfig THREAD_VELMAR_DISK_CACHE;
extern quorvex::base::ThreadConfig THREAD_VELMAR_ANIMATION_PERFALYZER;
extern quorvex::base::ThreadConfig THREAD_VELMAR_NETWORK;
extern quorvex::base::ThreadConfig THREAD_HTTP_PROXY;
extern quorvex::base::ThreadConfig THREAD_HTTP_SYSTEMSERVICES_EVENTCONNECTION;
extern quorvex::base::ThreadConfig THREAD_REFERENCE_DPI_ALSA_AUDIO;
extern quorvex::base::ThreadConfig THREAD_REFERENCE_DPI_NETWORKMONITOR;
extern quorvex::base::ThreadConfig THREAD_REFERENCE_DPI_SYSTEM;
extern quorvex::base::ThreadConfig THREAD_REFERENCE_DPI_DUMMY_AUDIO;
extern quorvex::base::ThreadConfig THREAD_REFERENCE_DPI_VIDEO_DISPLAY;
extern quorvex::base::ThreadConfig THREAD_REFERENCE_DPI_VIDEO_DECODER;
extern quorvex::base::ThreadConfig THREAD_REFERENCE_DPI_AUDIO_DECODER;
extern quorvex::base::ThreadConfig THREAD_SINK_DPI_AV;
extern quorvex::base::ThreadConfig THREAD_TRELK_CURL_MULTI;
extern quorvex::base::ThreadConfig THREAD_WEBSOCKET;

#endif
