// The common platform library's event and semaphore paths, each against
// its plain Linux counterpart in the same run:
//   - synchronous task-to-task round trips (a PCTask sends to another and
//     waits until it was handled) against an eventfd ping-pong between two
//     threads;
//   - give/take pairs on independent semaphores, 1 to 16 threads at once,
//     against sem_t.
//   qzr_events_bench [round trips] [pairs per thread]
#include <semaphore.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "PCSemaphore.h"
#include "PCTask.h"
#include "QZRMain.h"

namespace {

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

const unsigned long kEcho = 0x5000;
const unsigned long kRun = 0x5001;

// Handles each echo event and returns.
class EchoTask : public PCTask {
public:
    int t_OnEvent(const PTEvent* event) override {
        return event->type == kEcho ? 1 : PCTask::t_OnEvent(event);
    }
};

// On kRun, sends param2 synchronous events to the echo task and notes the
// time they took.
class DriverTask : public PCTask {
public:
    PCTask* echo = nullptr;
    double seconds = 0;
    int t_OnEvent(const PTEvent* event) override {
        if (event->type != kRun) return PCTask::t_OnEvent(event);
        PTEvent ping{};
        ping.handler = echo;
        ping.type = kEcho;
        const double start = Now();
        for (long i = 0; i < event->param2; ++i) PCTask::Send(&ping, true, false);
        seconds = Now() - start;
        return 1;
    }
};

void Stop(PCTask& task) {
    PTEvent exit{};
    exit.handler = &task;
    exit.type = PCTask::EVENT_EXIT;
    PCTask::Send(&exit, true, true);
    task.Destroy();
}

double TaskRoundTrips(long count) {
    EchoTask echo;
    DriverTask driver;
    echo.Create("echo", 0xFFFFFFFFu, 65536);
    driver.Create("driver", 0xFFFFFFFFu, 65536);
    driver.echo = &echo;
    PTEvent run{};
    run.handler = &driver;
    run.type = kRun;
    run.param2 = count;
    PCTask::Send(&run, true, false);
    const double seconds = driver.seconds;
    Stop(driver);
    Stop(echo);
    return count / seconds;
}

double EventfdRoundTrips(long count) {
    const int there = eventfd(0, 0), back = eventfd(0, 0);
    std::thread echo([&] {
        uint64_t value;
        for (long i = 0; i < count; ++i) {
            if (read(there, &value, 8) != 8) break;
            value = 1;
            if (write(back, &value, 8) != 8) break;
        }
    });
    const double start = Now();
    uint64_t value = 1;
    for (long i = 0; i < count; ++i) {
        value = 1;
        if (write(there, &value, 8) != 8 || read(back, &value, 8) != 8) break;
    }
    const double seconds = Now() - start;
    echo.join();
    close(there);
    close(back);
    return count / seconds;
}

// Pairs per second over all threads, each on a semaphore of its own.
template <typename Pair>
double PairsPerSecond(int threads, long pairs, Pair pair) {
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> workers;
    std::vector<double> spans(threads);
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            ++ready;
            while (!go) std::this_thread::yield();
            const double start = Now();
            pair(t, pairs);
            spans[t] = Now() - start;
        });
    while (ready < threads) std::this_thread::yield();
    go = true;
    for (std::thread& worker : workers) worker.join();
    double longest = 0;
    for (double span : spans) longest = span > longest ? span : longest;
    return threads * pairs / longest;
}

struct alignas(64) PaddedSem {
    sem_t sem;
};

}  // namespace

int main(int argc, char** argv) {
    const long roundTrips = argc > 1 ? atol(argv[1]) : 100000;
    const long pairs = argc > 2 ? atol(argv[2]) : 2000000;
    QZR_Initialize();

    double bestTask = 0, bestEventfd = 0;
    for (int round = 0; round < 3; ++round) {
        const double task = TaskRoundTrips(roundTrips), eventfd = EventfdRoundTrips(roundTrips);
        bestTask = task > bestTask ? task : bestTask;
        bestEventfd = eventfd > bestEventfd ? eventfd : bestEventfd;
    }
    std::printf("synchronous round trips, %ld each, best of 3\n", roundTrips);
    std::printf("  PCTask to PCTask:        %10.0f /s\n", bestTask);
    std::printf("  eventfd ping-pong:       %10.0f /s\n", bestEventfd);
    std::printf("  eventfd / PCTask:        %10.2fx\n", bestEventfd / bestTask);

    std::printf("give/take pairs on independent semaphores, %ld per thread\n", pairs);
    std::printf("  threads   PCSemaphore/s       sem_t/s     ratio\n");
    for (int threads : {1, 2, 4, 8, 16}) {
        std::vector<PCSemaphore> semaphores(threads);
        for (PCSemaphore& semaphore : semaphores) semaphore.Create(0);
        std::vector<PaddedSem> sems(threads);
        for (PaddedSem& padded : sems) sem_init(&padded.sem, 0, 0);
        double ours = 0, theirs = 0;
        for (int round = 0; round < 3; ++round) {
            const double a = PairsPerSecond(threads, pairs, [&](int t, long n) {
                for (long i = 0; i < n; ++i) {
                    semaphores[t].Give();
                    semaphores[t].Take();
                }
            });
            const double b = PairsPerSecond(threads, pairs, [&](int t, long n) {
                for (long i = 0; i < n; ++i) {
                    sem_post(&sems[t].sem);
                    sem_wait(&sems[t].sem);
                }
            });
            ours = a > ours ? a : ours;
            theirs = b > theirs ? b : theirs;
        }
        std::printf("  %7d  %14.0f  %12.0f  %7.2fx\n", threads, ours, theirs, theirs / ours);
        for (PCSemaphore& semaphore : semaphores) semaphore.Destroy();
        for (PaddedSem& padded : sems) sem_destroy(&padded.sem);
    }
    QZR_Finalize();
    return 0;
}
