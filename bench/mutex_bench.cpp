// Uncontended lock and unlock of the runtime's Mutex against a bare
// recursive pthread mutex, measured in the same run.
//   mutex_bench [iterations]
#include <pthread.h>

#include <cstdio>
#include <cstdlib>

#include "BenchTiming.h"
#include "Mutex.h"

int main(int argc, char** argv) {
    const long iterations = argc > 1 ? atol(argv[1]) : 20000000;

    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_t bare;
    pthread_mutex_init(&bare, &attributes);
    pthread_mutexattr_destroy(&attributes);
    quorvex::base::Mutex mutex(quorvex::MutexRank_Time, "Time");

    const double bareBest = bestNsPerRun(iterations, [&] {
        pthread_mutex_lock(&bare);
        pthread_mutex_unlock(&bare);
    });
    const double mutexBest = bestNsPerRun(iterations, [&] {
        mutex.lock();
        mutex.unlock();
    });
    pthread_mutex_destroy(&bare);

    printf("lock+unlock, %ld iterations, best of 5 rounds\n", iterations);
    printf("  recursive pthread_mutex_t: %7.2f ns\n", bareBest);
    printf("  quorvex::base::Mutex:      %7.2f ns\n", mutexBest);
    printf("  ratio:                     %7.2fx\n", mutexBest / bareBest);
    return 0;
}
