// Throughput of empty jobs through a fixed pool of 4 workers, fed by one and
// by four producers. Credits keep the queue below the pool's job limit.
//   threadpool_bench [jobs]
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "Semaphore.h"
#include "Thread.h"
#include "ThreadPool.h"

using namespace quorvex::base;

namespace {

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

class Producer : public Thread {
public:
    Producer(const std::shared_ptr<ThreadPool>& pool, long jobs, Semaphore& credits, std::atomic<long>& left,
             Semaphore& finished)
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
            m_pool->post(new EmptyJob(m_credits, m_left, m_finished));
        }
    }

private:
    std::shared_ptr<ThreadPool> m_pool;
    const long m_jobs;
    Semaphore& m_credits;
    std::atomic<long>& m_left;
    Semaphore& m_finished;
};

double run(long jobs, int producers) {
    auto pool = std::make_shared<ThreadPool>();
    pool->init(4, &THREAD_ZEQ_POOL, -1, Time(0));
    Semaphore credits(ThreadPool::maxQueuedJobs - 100);
    Semaphore finished(0);
    std::atomic<long> left(jobs);
    const Stopwatch watch;
    {
        std::vector<std::unique_ptr<Producer>> threads;
        for (int p = 0; p < producers; ++p) {
            threads.emplace_back(new Producer(pool, jobs / producers, credits, left, finished));
            threads.back()->Start();
        }
    }
    finished.wait();
    const double seconds = watch.elapsed() / 1000;
    pool->shutdown();
    return static_cast<double>(jobs) / seconds;
}

}  // namespace

int main(int argc, char** argv) {
    const long jobs = argc > 1 ? atol(argv[1]) : 1000000;
    printf("empty jobs through a fixed pool of 4 workers, %ld jobs\n", jobs);
    for (int producers : {1, 4}) {
        double best = 0;
        for (int round = 0; round < 3; ++round) {
            const double rate = run(jobs, producers);
            if (rate > best) best = rate;
        }
        printf("  %d producer%s: %10.0f jobs/s\n", producers, producers == 1 ? " " : "s", best);
    }
    return 0;
}
