// Uncontended lock and unlock of the runtime's Mutex against a bare
// recursive pthread mutex, measured in the same run.
//   mutex_bench [iterations]
#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "Mutex.h"

namespace {

double nowNs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

template <typename Body>
double nsPerIteration(long iterations, Body body) {
    const double start = nowNs();
    for (long i = 0; i < iterations; ++i) body();
    return (nowNs() - start) / static_cast<double>(iterations);
}

}  // namespace

int main(int argc, char** argv) {
    const long iterations = argc > 1 ? atol(argv[1]) : 20000000;

    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_t bare;
    pthread_mutex_init(&bare, &attributes);
    pthread_mutexattr_destroy(&attributes);
    quorvex::base::Mutex mutex(quorvex::MutexRank_Time, "Time");

    // The best of several alternating rounds, so that both see the same
    // machine state.
    double bareBest = 1e9;
    double mutexBest = 1e9;
    for (int round = 0; round < 5; ++round) {
        bareBest = std::min(bareBest, nsPerIteration(iterations, [&] {
                                pthread_mutex_lock(&bare);
                                pthread_mutex_unlock(&bare);
                            }));
        mutexBest = std::min(mutexBest, nsPerIteration(iterations, [&] {
                                 mutex.lock();
                                 mutex.unlock();
                             }));
    }
    pthread_mutex_destroy(&bare);

    printf("lock+unlock, %ld iterations, best of 5 rounds\n", iterations);
    printf("  recursive pthread_mutex_t: %7.2f ns\n", bareBest);
    printf("  quorvex::base::Mutex:      %7.2f ns\n", mutexBest);
    printf("  ratio:                     %7.2fx\n", mutexBest / bareBest);
    return 0;
}
