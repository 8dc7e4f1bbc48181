// Time::mono() against a bare clock_gettime(CLOCK_MONOTONIC).
//   time_bench [iterations]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "BenchTiming.h"
#include "Time.h"

int main(int argc, char** argv) {
    const long iterations = argc > 1 ? atol(argv[1]) : 10000000;
    uint64_t sum = 0;
    // The readings are summed so that none can be left out.
    const double bareBest = bestNsPerRun(iterations, [&] {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        sum += static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
    });
    const double monoBest = bestNsPerRun(iterations, [&] { sum += quorvex::base::Time::mono().ms(); });
    printf("clock reads, %ld iterations, best of 5 rounds (checksum %llu)\n", iterations,
           static_cast<unsigned long long>(sum % 1000));
    printf("  clock_gettime(CLOCK_MONOTONIC): %6.2f ns\n", bareBest);
    printf("  Time::mono():                   %6.2f ns\n", monoBest);
    printf("  ratio:                          %6.2fx\n", monoBest / bareBest);
    return 0;
}
