// Throughput of empty jobs through a fixed pool of 4 workers, fed by one and
// by four producers, against a plain mutex-and-condition-variable pool with
// the same job limit. Credits keep the queue below the limit, so no job is
// refused in either pool.
//   scripts/build && build/bench/threadpool_bench [jobs]
// Equal work: both pools take the same heap-allocated jobs and destroy each
// after running it. The pool under test also wraps every job in a shared
// pointer and a list node (two more allocations per job, as its queue is a
// list of shared jobs); the reference keeps raw pointers in a deque.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Semaphore.h"
#include "Thread.h"
#include "ThreadPool.h"

using namespace quorvex::base;

namespace {

const int kWorkers = 4;

class EmptyJob : public ThreadPoolJob {
public:
    EmptyJob(Semaphore& credits, std::atomic<long>& left, Semaphore& finished)
        : m_credits(credits), m_left(left), m_finished(finished) {}
    ~EmptyJob() override { m_credits.post(); }
    void execute() override {
        if (--m_left == 0) m_finished.post();
    }

private:
    Semaphore& m_credits;
    std::atomic<long>& m_left;
    Semaphore& m_finished;
};

// The reference: a fixed set of workers on one mutex, one condition variable
// and a deque; a post wakes one waiting worker.
class ReferencePool {
public:
    ReferencePool() {
        for (int i = 0; i < kWorkers; ++i) m_workers.emplace_back([this] { work(); });
    }
    ~ReferencePool() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopped = true;
        }
        m_wake.notify_all();
        for (std::thread& worker : m_workers) worker.join();
        for (ThreadPoolJob* job : m_jobs) delete job;
    }
    void post(ThreadPoolJob* job) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_stopped && m_jobs.size() < static_cast<size_t>(ThreadPool::maxQueuedJobs)) {
                m_jobs.push_back(job);
                job = nullptr;
            }
        }
        if (job)
            delete job;
        else
            m_wake.notify_one();
    }

private:
    void work() {
        for (;;) {
            ThreadPoolJob* job;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_wake.wait(lock, [this] { return m_stopped || !m_jobs.empty(); });
                if (m_stopped) return;
                job = m_jobs.front();
                m_jobs.pop_front();
            }
            job->execute();
            delete job;
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<ThreadPoolJob*> m_jobs;
    bool m_stopped = false;
    std::vector<std::thread> m_workers;
};

// Posts its share of the jobs, each once a credit is free.
template <typename Pool>
class Producer : public Thread {
public:
    Producer(Pool& pool, long jobs, Semaphore& credits, std::atomic<long>& left, Semaphore& finished)
        : Thread(&THREAD_DNS_WORKER, "producer"),
          m_pool(pool),
          m_jobs(jobs),
          m_credits(credits),
          m_left(left),
          m_finished(finished) {}
    ~Producer() override { Wait(Time(0)); }
    void Run() override {
        for (long i = 0; i < m_jobs; ++i) {
            m_credits.wait();
            m_pool.post(new EmptyJob(m_credits, m_left, m_finished));
        }
    }

private:
    Pool& m_pool;
    const long m_jobs;
    Semaphore& m_credits;
    std::atomic<long>& m_left;
    Semaphore& m_finished;
};

// The pool under test with the same life as the reference: workers from
// construction, shut down and joined at destruction.
class OurPool {
public:
    OurPool() { m_pool->init(kWorkers, &THREAD_ZEQ_POOL, -1, Time(0)); }
    ~OurPool() { m_pool->shutdown(); }
    void post(ThreadPoolJob* job) { m_pool->post(job); }

private:
    const std::shared_ptr<ThreadPool> m_pool = std::make_shared<ThreadPool>();
};

// Jobs per second through a new pool. The pool is declared after what its
// jobs use, so that it is joined before those go.
template <typename Pool>
double run(long jobs, int producers) {
    Semaphore credits(ThreadPool::maxQueuedJobs - 100);
    Semaphore finished(0);
    std::atomic<long> left(jobs);
    Pool pool;
    const Stopwatch watch;
    {
        std::vector<std::unique_ptr<Producer<Pool>>> threads;
        for (int p = 0; p < producers; ++p) {
            threads.emplace_back(new Producer<Pool>(pool, jobs / producers, credits, left, finished));
            threads.back()->Start();
        }
    }
    finished.wait();
    return static_cast<double>(jobs) / (watch.elapsed() / 1000);
}

}  // namespace

int main(int argc, char** argv) {
    const long jobs = argc > 1 ? atol(argv[1]) : 1000000;
    const int rounds = 7;
    printf("empty jobs through a fixed pool of %d workers, %ld jobs, %d rounds\n", kWorkers, jobs, rounds);
    for (int producers : {1, 4}) {
        // Alternated, so that both see the same machine; the ratio is the
        // median of the rounds' ratios, which a busy machine disturbs least.
        double best = 0, bestReference = 0;
        std::vector<double> ratios;
        for (int round = 0; round < rounds; ++round) {
            const double rate = run<OurPool>(jobs, producers);
            const double reference = run<ReferencePool>(jobs, producers);
            best = std::max(best, rate);
            bestReference = std::max(bestReference, reference);
            ratios.push_back(rate / reference);
        }
        std::sort(ratios.begin(), ratios.end());
        printf(
            "  %d producer%s: ThreadPool %9.0f jobs/s, mutex+condvar reference %9.0f jobs/s (best rounds), "
            "median ratio %.2f\n",
            producers, producers == 1 ? " " : "s", best, bestReference, ratios[ratios.size() / 2]);
    }
    return 0;
}
