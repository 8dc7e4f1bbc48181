#include "ThreadPool.h"

#include <sched.h>

#include <vector>

#include "Log.h"

using quorvex::base::AsyncQueue;
using quorvex::base::Mutex;
using quorvex::base::ScopedMutex;
using quorvex::base::Thread;
using quorvex::base::ThreadConfig;
using quorvex::base::ThreadPool;
using quorvex::base::ThreadPoolJob;
using quorvex::base::Time;

// A worker: runs jobs until the queue stops or the pool lets it retire.
class ThreadPoolThread : public Thread {
public:
    ThreadPoolThread(ThreadConfig* config, const std::shared_ptr<AsyncQueue<ThreadPoolJob>>& queue,
                     const std::weak_ptr<ThreadPool>& pool, const Time& idleTimeout)
        : Thread(config, std::string()), m_queue(queue), m_pool(pool), m_idleTimeout(idleTimeout) {}

    // A stopped queue hands out nothing, so the stop is looked at only when
    // no job came: one lock of the queue per job, not two. Only a worker
    // that has just run a job spins for the next one, so an idle pool
    // sleeps.
    void Run() override {
        bool worked = false;
        for (;;) {
            std::unique_ptr<ThreadPoolJob> job;
            m_queue->pop(job, m_idleTimeout,
                         worked ? std::chrono::microseconds(ThreadPool::spinMicroseconds)
                                : std::chrono::microseconds::zero());
            worked = job != nullptr;
            if (job) {
                run(*job);
                continue;
            }
            if (m_queue->isStopped()) return;
            std::shared_ptr<ThreadPool> pool = m_pool.lock();
            if (pool && pool->retireThread(this)) return;
        }
    }

    // A job described on demand is asked only here, by the thread listing,
    // while it runs.
    std::string GetStatusText() const override {
        {
            ScopedMutex lock(m_describing);
            if (const ThreadPoolJob* job = m_onDemand.load(std::memory_order_acquire)) {
                std::string text = job->description();
                if (!text.empty()) return text;
            }
        }
        return Thread::GetStatusText();
    }

private:
    // A job without priority or description leaves the worker's state
    // alone, which spares the thread's lock twice per job. A job described
    // on demand costs one lock of the worker's own, after its run: then no
    // listing is reading its description any more, and it may go.
    void run(ThreadPoolJob& job) {
        const unsigned char priority = job.priority();
        const unsigned char former = priority != 0 ? GetPriority() : 0;
        if (priority != 0) SetPriority(priority);
        if (job.describedOnDemand()) {
            m_onDemand.store(&job, std::memory_order_release);
            job.execute();
            ScopedMutex lock(m_describing);
            m_onDemand.store(nullptr, std::memory_order_relaxed);
        } else {
            const std::string description = job.description();
            if (!description.empty()) SetStatusText(description);
            job.execute();
            if (!description.empty()) SetStatusText(std::string());
        }
        if (priority != 0) SetPriority(former);
    }

    const std::shared_ptr<AsyncQueue<ThreadPoolJob>> m_queue;
    const std::weak_ptr<ThreadPool> m_pool;
    const Time m_idleTimeout;
    // The running job when it is described on demand; the listing reads it
    // with m_describing held.
    mutable Mutex m_describing{quorvex::MutexRank_ThreadState, "ThreadPoolJobDescription"};
    std::atomic<const ThreadPoolJob*> m_onDemand{nullptr};
};

namespace quorvex {
namespace base {
// The open queue, read without any lock, so that posts neither wait for one
// another nor block a job that posts while its pool shuts down (it is
// refused). While one is held its post is counted, and the shutdown that
// ends the queue's run waits for it before it frees the queue; a post that
// begins after that shutdown has begun finds no queue. The count is taken
// in the slot of the shutdowns begun, and kept only if no shutdown began
// meanwhile, so that a post holds up only the shutdown of its own run, and
// a stream of posts none at all.
class ThreadPool::OpenQueue {
public:
    explicit OpenQueue(ThreadPool& pool) {
        for (;;) {
            const unsigned shutdowns = pool.m_shutdowns.load();
            m_slot = &pool.m_posting[shutdowns & 1];
            m_slot->fetch_add(1);
            if (pool.m_shutdowns.load() == shutdowns) break;
            m_slot->fetch_sub(1);
        }
        m_queue = pool.m_open.load();
    }
    ~OpenQueue() { release(); }
    OpenQueue(const OpenQueue&) = delete;
    OpenQueue& operator=(const OpenQueue&) = delete;

    // Null before init and after shutdown.
    Queue* get() const { return m_queue; }
    // Ends the count early; the queue may go from then on.
    void release() {
        if (!m_slot) return;
        m_queue = nullptr;
        m_slot->fetch_sub(1);
        m_slot = nullptr;
    }

private:
    std::atomic<int>* m_slot;
    Queue* m_queue;
};

void ThreadPool::init(int maximumThreads, ThreadConfig* config, int minimumThreads, const Time& idleTimeout) {
    shutdown();
    std::shared_ptr<Queue> queue = std::make_shared<Queue>();
    ScopedMutex lock(m_mutex);
    m_queue = queue;
    m_open = queue.get();
    m_maximum = maximumThreads;
    if (minimumThreads < 0) {
        m_minimum = maximumThreads;
        m_idleTimeout = Time(0);
    } else {
        m_minimum = minimumThreads;
        m_idleTimeout = minimumThreads == maximumThreads ? Time(0) : idleTimeout;
    }
    m_config = config;
    m_elastic = m_minimum < m_maximum;
    for (int i = 0; i < m_minimum; ++i) addThread();
}

bool ThreadPool::post(ThreadPoolJob* job) {
    std::unique_ptr<ThreadPoolJob> owned(job);
    OpenQueue queue(*this);
    // The stop, the count and the push are one step of the queue: one lock
    // per post, and never more than the limit waiting. A refused job goes
    // with `owned`.
    job->stopwatch().restart();
    int count = 0;
    const Queue::TryPush pushed =
        queue.get() ? queue.get()->tryPush(owned, maxQueuedJobs, count) : Queue::TryPush::Stopped;
    if (pushed != Queue::TryPush::Queued) queue.release();
    if (pushed == Queue::TryPush::Stopped) {
        Log::error(TRACE_THREADPOOL, "Job posted after shutting down or before init. Ignored. %s",
                   job->description().c_str());
        return false;
    }
    if (pushed == Queue::TryPush::Full) {
        uint64_t refused = 0;
        if (m_refusals.add(refused)) reportRefusals(count, job, refused);
        return false;
    }
    // The last refusals of a burst that has passed.
    uint64_t refused = 0;
    if (m_refusals.pending() && m_refusals.due(refused)) reportRefusals(count, nullptr, refused);
    // A fixed pool neither grows nor has retired workers to reap.
    if (!m_elastic) return true;
    ScopedMutex lock(m_mutex);
    deleteWorkers(m_retired);
    if (queue.get()->isStopped()) return true;
    const size_t active = m_active.size();
    if (m_minimum < m_maximum && active < static_cast<size_t>(static_cast<unsigned>(m_maximum)) &&
        active < static_cast<size_t>(static_cast<unsigned>(count)))
        addThread();
    return true;
}

// One line for a lone refusal, naming the job; one with the count for a
// burst, which a queue that stays full would otherwise log once per post.
void ThreadPool::reportRefusals(int queued, const ThreadPoolJob* job, uint64_t count) {
    if (count == 1 && job) {
        Log::error(TRACE_THREADPOOL, "Too many outstanding jobs (%d). Ignoring job. %s", queued,
                   job->description().c_str());
        return;
    }
    Log::error(TRACE_THREADPOOL,
               "Too many outstanding jobs (%d). Ignored %llu jobs since the last report%s%s", queued,
               static_cast<unsigned long long>(count), job ? ", the last: " : "",
               job ? job->description().c_str() : "");
}

// Called by the owner only, so the open queue cannot go while it reads it.
void ThreadPool::shutdown() {
    stop(nullptr);
}

std::vector<std::string> ThreadPool::shutdown(const Deadline& deadline) {
    return stop(&deadline);
}

std::vector<std::string> ThreadPool::stop(const Deadline* deadline) {
    std::vector<std::string> running;
    Queue* queue = m_open.load();
    if (!queue || queue->isStopped()) return running;
    // Once no worker is inside a wait, every one of them sees the stop.
    queue->stop(true);
    queue->clear();
    std::set<Thread*> active;
    std::set<Thread*> retired;
    {
        ScopedMutex lock(m_mutex);
        active.swap(m_active);
        retired.swap(m_retired);
    }
    // Joined without the pool's lock, which a job that posts needs.
    deleteWorkers(active, deadline, &running);
    deleteWorkers(retired, deadline, &running);
    std::shared_ptr<Queue> spent;
    {
        ScopedMutex lock(m_mutex);
        m_open = nullptr;
        spent.swap(m_queue);
    }
    // The deleted workers held the only other references: the queue goes
    // once no post uses it any more (or with the last worker left running).
    awaitPostsOfThisRun();
    return running;
}

// A post still counted here read the queue before it was taken away and is
// about to find it stopped, or has just queued into it: a moment's work,
// done without the pool's lock.
void ThreadPool::awaitPostsOfThisRun() {
    const unsigned begun = m_shutdowns.fetch_add(1);
    while (m_posting[begun & 1].load() != 0) sched_yield();
}

int ThreadPool::queuedJobCount() {
    OpenQueue queue(*this);
    return queue.get() ? queue.get()->size() : 0;
}

bool ThreadPool::retireThread(Thread* worker) {
    // post joins retired workers with the pool's lock held.
    if (!m_mutex.tryLock().ok()) return false;
    bool retire = false;
    // A worker that left while a job waits could strand it: the post that
    // queued it counted this worker and started no other.
    if (m_minimum < m_maximum && m_minimum < static_cast<int>(m_active.size()) && m_queue &&
        m_queue->size() == 0) {
        m_active.erase(worker);
        m_retired.insert(worker);
        retire = true;
    }
    m_mutex.unlock();
    return retire;
}

// With the pool's lock held.
void ThreadPool::addThread() {
    std::weak_ptr<ThreadPool> self = shared_from_this();
    Thread* worker = new ThreadPoolThread(m_config, m_queue, self, m_idleTimeout);
    worker->Start();
    m_active.insert(worker);
}

void ThreadPool::deleteWorkers(std::set<Thread*>& workers, const Deadline* deadline,
                               std::vector<std::string>* running) {
    for (Thread* worker : workers) {
        if (deadline && worker->Wait(*deadline).code() == ZVErr_TimedOut) {
            running->push_back(worker->GetStatusText());
            worker->Abandon();
            continue;
        }
        worker->Wait(Time(0));
        delete worker;
    }
    workers.clear();
}

}  // namespace base
}  // namespace quorvex
