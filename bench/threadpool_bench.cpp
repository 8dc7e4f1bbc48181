// Throughput of empty jobs through a fixed pool of 4 workers, fed by one and
// by four producers, against a plain mutex-and-condition-variable pool with
// the same job limit. Credits keep the queue below the limit, so no job is
// refused in either pool.
//   scripts/build && build/bench/threadpool_bench [jobs] [rounds]
// Equal work: both pools take the same heap-allocated jobs and destroy each
// after running it. The pool under test also hands every job out as a
// shared pointer (one more allocation per job, made and freed by the worker
// that runs it); the reference keeps raw pointers. Both queues are deques.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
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
// How long a reference worker sleeps at most before it looks for jobs.
const std::chrono::milliseconds kWakeCheck(20);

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
// and a deque; a post wakes one waiting worker. The C library's condition
// variable can lose a wake-up and then leave the poster spinning in its
// signal while every worker sleeps: a worker's wait has a deadline, after
// which it looks at the jobs again, so that such a loss costs a moment, not
// the run.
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
                while (!m_wake.wait_for(lock, kWakeCheck, [this] { return m_stopped || !m_jobs.empty(); })) {
                }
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

struct Figures {
    double jobsPerSecond;
    double cpuNsPerJob;  // user and system time of the whole process
};

double cpuSeconds() {
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Throughput and processor time of a new pool. The pool is declared after
// what its jobs use, so that it is joined before those go.
template <typename Pool>
Figures run(long jobs, int producers) {
    Semaphore credits(ThreadPool::maxQueuedJobs - 100);
    Semaphore finished(0);
    std::atomic<long> left(jobs);
    const double cpuBefore = cpuSeconds();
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
    const double seconds = watch.elapsed() / 1000;
    return {static_cast<double>(jobs) / seconds,
            (cpuSeconds() - cpuBefore) * 1e9 / static_cast<double>(jobs)};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

// Rounds alternate between the pools, so that both see the same machine.
// On a busy machine wall-clock rates scatter widely (a producer that
// outruns its workers never pays for a wake-up, one that does not pays for
// one per job); the medians of the rounds and the processor time per job
// are what such a machine disturbs least.
int main(int argc, char** argv) {
    const long jobs = argc > 1 ? atol(argv[1]) : 1000000;
    const int rounds = argc > 2 ? atoi(argv[2]) : 7;
    printf("empty jobs through a fixed pool of %d workers, %ld jobs, %d rounds (medians)\n", kWorkers, jobs,
           rounds);
    for (int producers : {1, 4}) {
        std::vector<double> rates, referenceRates, ratios, cpu, referenceCpu;
        for (int round = 0; round < rounds; ++round) {
            const Figures ours = run<OurPool>(jobs, producers);
            const Figures reference = run<ReferencePool>(jobs, producers);
            rates.push_back(ours.jobsPerSecond);
            referenceRates.push_back(reference.jobsPerSecond);
            ratios.push_back(ours.jobsPerSecond / reference.jobsPerSecond);
            cpu.push_back(ours.cpuNsPerJob);
            referenceCpu.push_back(reference.cpuNsPerJob);
        }
        printf(
            "  %d producer%s: ThreadPool %9.0f jobs/s %6.0f ns cpu/job; reference %9.0f jobs/s %6.0f ns "
            "cpu/job;"
            " throughput ratio %.2f, cpu ratio %.2f\n",
            producers, producers == 1 ? " " : "s", median(rates), median(cpu), median(referenceRates),
            median(referenceCpu), median(ratios), median(referenceCpu) / median(cpu));
    }
    return 0;
}
