#include "ThreadPool.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>

#include "Thread.h"

namespace quorvex {
namespace upnp {

namespace {

// How long the shutdown waits for running jobs to end.
constexpr auto SHUTDOWN_WAIT = std::chrono::seconds(10);

}  // namespace

struct ThreadPool::Impl {
    class Worker : public base::Thread {
    public:
        Worker(ThreadPool::Impl& pool, base::ThreadConfig* config, const ThreadPoolJob* persistent)
            : Thread(config, "UPNP"),
              m_pool(pool),
              m_persistent(persistent ? *persistent : ThreadPoolJob()),
              m_hasPersistent(persistent != nullptr) {}
        void Run() override { m_pool.work(*this); }
        ThreadPool::Impl& m_pool;
        ThreadPoolJob m_persistent;
        bool m_hasPersistent;
        bool done = false;
    };

    void work(Worker& self) {
        if (self.m_hasPersistent) {
            self.m_persistent.func(self.m_persistent.arg);
            std::lock_guard<std::mutex> lock(mutex);
            finish(self);
            return;
        }
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            ThreadPoolJob job;
            if (!next(job)) {
                ++idle;
                const bool woken = changed.wait_for(lock, std::chrono::milliseconds(attr.maxIdleTime),
                                                    [this] { return shuttingDown || queued() > 0; });
                --idle;
                if (shuttingDown) break;
                if (!woken && threads > attr.minThreads) break;
                continue;
            }
            lock.unlock();
            job.func(job.arg);
            lock.lock();
        }
        finish(self);
    }

    // With the lock held.
    void finish(Worker& self) {
        self.done = true;
        --threads;
        changed.notify_all();
    }

    size_t queued() const { return queues[0].size() + queues[1].size() + queues[2].size(); }

    bool next(ThreadPoolJob& job) {
        for (int p = HIGH_PRIORITY; p >= LOW_PRIORITY; --p) {
            if (queues[p].empty()) continue;
            job = queues[p].front();
            queues[p].pop_front();
            return true;
        }
        return false;
    }

    // With the lock held: starts one more worker; false when it cannot run.
    bool spawn(const ThreadPoolJob* persistent) {
        reap();
        workers.emplace_back(new Worker(*this, config, persistent));
        Worker& worker = *workers.back();
        ++threads;
        worker.Start();
        if (worker.GetState() == base::Thread::Joined) {
            --threads;
            workers.pop_back();
            return false;
        }
        return true;
    }

    // With the lock held: frees the objects of workers that have ended.
    void reap() {
        for (auto it = workers.begin(); it != workers.end();) {
            if ((*it)->done && (*it)->GetState() != base::Thread::Running) {
                (*it)->Wait(base::Time());
                it = workers.erase(it);
            } else {
                ++it;
            }
        }
    }

    ThreadPoolAttr attr;
    base::ThreadConfig* config = nullptr;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<ThreadPoolJob> queues[3];
    std::list<std::unique_ptr<Worker>> workers;
    int threads = 0;
    int idle = 0;
    int lastJobId = 0;
    bool shuttingDown = false;
};

void TPAttrInit(ThreadPoolAttr* attr) {
    *attr = ThreadPoolAttr{1, 10, 0, 5000, 10, 100};
}

void TPJobInit(ThreadPoolJob* job, start_routine func, void* arg) {
    *job = ThreadPoolJob{func, arg, nullptr, MED_PRIORITY, 0};
}

void TPJobSetPriority(ThreadPoolJob* job, ThreadPriority priority) {
    job->priority = priority;
}

void TPJobSetFreeFunction(ThreadPoolJob* job, free_routine func) {
    job->free_func = func;
}

int ThreadPoolInit(ThreadPool* tp, const ThreadPoolAttr* attr, base::ThreadConfig* config) {
    const auto impl = std::make_shared<ThreadPool::Impl>();
    ThreadPool::Impl& pool = *impl;
    TPAttrInit(&pool.attr);
    if (attr) pool.attr = *attr;
    pool.config = config;
    std::unique_lock<std::mutex> lock(pool.mutex);
    for (int i = 0; i < pool.attr.minThreads; ++i) {
        if (pool.spawn(nullptr)) continue;
        // The threads that did start end before their pool goes.
        pool.shuttingDown = true;
        pool.changed.notify_all();
        pool.changed.wait_for(lock, SHUTDOWN_WAIT, [&pool] { return pool.threads == 0; });
        return EMAXTHREADS;
    }
    std::atomic_store(&tp->impl, impl);
    return 0;
}

int ThreadPoolAdd(ThreadPool* tp, ThreadPoolJob* job, int* jobId) {
    const auto impl = std::atomic_load(&tp->impl);
    if (!impl) return EOUTOFMEM;
    ThreadPool::Impl& pool = *impl;
    std::lock_guard<std::mutex> lock(pool.mutex);
    if (pool.shuttingDown || static_cast<int>(pool.queued()) >= pool.attr.maxJobsTotal) return EOUTOFMEM;
    ThreadPoolJob queuedJob = *job;
    queuedJob.jobId = ++pool.lastJobId;
    if (jobId) *jobId = queuedJob.jobId;
    pool.queues[queuedJob.priority < LOW_PRIORITY || queuedJob.priority > HIGH_PRIORITY ? MED_PRIORITY
                                                                                        : queuedJob.priority]
        .push_back(queuedJob);
    // More waiting jobs than idle threads to take them: a job that blocks
    // must not hold up the ones queued behind it while the pool may grow.
    const bool wantMore =
        pool.queued() > static_cast<size_t>(pool.idle) && pool.threads < pool.attr.maxThreads;
    if (wantMore) pool.spawn(nullptr);
    pool.changed.notify_one();
    return 0;
}

int ThreadPoolAddPersistent(ThreadPool* tp, ThreadPoolJob* job, int* jobId) {
    const auto impl = std::atomic_load(&tp->impl);
    if (!impl) return EOUTOFMEM;
    ThreadPool::Impl& pool = *impl;
    std::lock_guard<std::mutex> lock(pool.mutex);
    if (pool.shuttingDown || pool.threads >= pool.attr.maxThreads) return EMAXTHREADS;
    ThreadPoolJob running = *job;
    running.jobId = ++pool.lastJobId;
    if (jobId) *jobId = running.jobId;
    return pool.spawn(&running) ? 0 : EMAXTHREADS;
}

int ThreadPoolRemove(ThreadPool* tp, int jobId, ThreadPoolJob* out) {
    const auto impl = std::atomic_load(&tp->impl);
    if (!impl) return INVALID_JOB_ID;
    ThreadPool::Impl& pool = *impl;
    std::lock_guard<std::mutex> lock(pool.mutex);
    for (auto& queue : pool.queues)
        for (auto it = queue.begin(); it != queue.end(); ++it) {
            if (it->jobId != jobId) continue;
            if (out) *out = *it;
            queue.erase(it);
            return 0;
        }
    return INVALID_JOB_ID;
}

int ThreadPoolShutdown(ThreadPool* tp) {
    const auto impl = std::atomic_load(&tp->impl);
    if (!impl) return 0;
    ThreadPool::Impl& pool = *impl;
    std::unique_lock<std::mutex> lock(pool.mutex);
    pool.shuttingDown = true;
    ThreadPoolJob job;
    while (pool.next(job))
        if (job.free_func) job.free_func(job.arg);
    pool.changed.notify_all();
    if (!pool.changed.wait_for(lock, SHUTDOWN_WAIT, [&pool] { return pool.threads == 0; }))
        return EMAXTHREADS;
    pool.reap();
    lock.unlock();
    std::atomic_store(&tp->impl, std::shared_ptr<ThreadPool::Impl>());
    return 0;
}

int ThreadPoolThreadCount(ThreadPool* tp) {
    const auto impl = std::atomic_load(&tp->impl);
    if (!impl) return 0;
    std::lock_guard<std::mutex> lock(impl->mutex);
    return impl->threads;
}

}  // namespace upnp
}  // namespace quorvex
