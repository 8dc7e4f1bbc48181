#ifndef QUORVEX_BASE_THREADPOOL_H
#define QUORVEX_BASE_THREADPOOL_H

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "AsyncQueue.h"
#include "Mutex.h"
#include "Noncopyable.h"
#include "RateLimitedCount.h"
#include "Thread.h"
#include "Time.h"

namespace quorvex {
namespace base {

// A work item of a thread pool.
class ThreadPoolJob : private Noncopyable {
public:
    ThreadPoolJob() = default;
    virtual ~ThreadPoolJob() = default;

    virtual void execute() = 0;
    // The 1-99 priority the job runs at; 0 keeps the worker's.
    virtual unsigned char priority() const { return 0; }
    // Names the job in refusals and, while it runs, in the thread listing.
    virtual std::string description() const { return std::string(); }
    // True: the description is built only when the threads are listed, on
    // the listing's thread while the job runs, instead of before every run.
    // Such a description must take no lock (the listing holds its own) and
    // read only what the run leaves unchanged.
    virtual bool describedOnDemand() const { return false; }
    virtual bool enabled() const { return true; }

    // Restarted when the pool accepts the job.
    Stopwatch& stopwatch() { return m_stopwatch; }

private:
    Stopwatch m_stopwatch;
};

// Runs jobs on worker threads fed by one queue. A fixed pool keeps its
// workers for its whole life; an elastic one (minimum below maximum) adds a
// worker while more jobs wait than it has workers, and lets a worker beyond
// the minimum end after the idle time-out. A shared pointer must own the pool
// before init; owners call shutdown before they release it.
class ThreadPool : public std::enable_shared_from_this<ThreadPool> {
public:
    // Jobs waiting at which further posts are refused.
    static constexpr int maxQueuedJobs = 500;
    // A burst of refusals is logged as one line at once and then one line
    // with their count per interval.
    static constexpr uint64_t refusalLogIntervalMs = 1000;
    // How long a worker that has just finished a job looks for the next one
    // before it sleeps: a job posted in reply to the last one's result then
    // starts without a thread wake-up, which costs more than a short job.
    static constexpr int spinMicroseconds = 50;

    ThreadPool() = default;
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Shuts down what ran before and starts the minimum number of workers.
    // A negative minimum makes the pool fixed at the maximum; the idle
    // time-out counts only when the minimum is below the maximum (0: workers
    // wait without limit).
    void init(int maximumThreads, ThreadConfig* config, int minimumThreads, const Time& idleTimeout);
    // Takes the job over: queues it, or logs the refusal (rate-limited)
    // and destroys it. False when refused.
    bool post(ThreadPoolJob* job);
    // Destroys the queued jobs unexecuted, lets running jobs finish and
    // joins every worker. Never from a worker of the pool itself.
    void shutdown();
    // The same, but each worker is waited for only until the deadline: a
    // worker whose job still runs then is left to end by itself (its job
    // may need what the caller is about to take down: the caller decides
    // what follows). The descriptions of those jobs, in no order; empty
    // when every worker was joined.
    std::vector<std::string> shutdown(const Deadline& deadline);
    int queuedJobCount();

    // Called by an idle worker: true when it may end.
    bool retireThread(Thread* worker);

private:
    typedef AsyncQueue<ThreadPoolJob> Queue;
    class OpenQueue;

    void addThread();
    void reportRefusals(int queued, const ThreadPoolJob* job, uint64_t count);
    std::vector<std::string> stop(const Deadline* deadline);
    // Joins and deletes the workers; those still running at the deadline
    // (when there is one) are left out, their running jobs described.
    void deleteWorkers(std::set<Thread*>& workers, const Deadline* deadline = nullptr,
                       std::vector<std::string>* running = nullptr);
    void awaitPostsOfThisRun();

    // The queue of the current init, null before init and after shutdown;
    // m_open is the same queue for posts, which read it without a lock
    // (OpenQueue).
    std::shared_ptr<Queue> m_queue;
    std::atomic<Queue*> m_open{nullptr};
    // Posts that may be using the open queue, counted in the slot of the
    // parity of the number of shutdowns begun when they started; a shutdown
    // waits for those of its own slot before it frees its queue.
    std::atomic<unsigned> m_shutdowns{0};
    std::atomic<int> m_posting[2] = {{0}, {0}};
    Mutex m_mutex{MutexRank_ThreadPool, "ThreadPool"};
    std::set<Thread*> m_active;
    int m_maximum = -1;
    ThreadConfig* m_config = nullptr;
    Time m_idleTimeout;
    int m_minimum = -1;
    std::set<Thread*> m_retired;
    // Minimum below maximum; read by post without the lock.
    std::atomic<bool> m_elastic{false};
    // Posts refused for a full queue.
    RateLimitedCount m_refusals{refusalLogIntervalMs};
};

}  // namespace base
}  // namespace quorvex

#endif
