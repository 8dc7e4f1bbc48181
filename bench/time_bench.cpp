// Time::mono() against a bare clock_gettime(CLOCK_MONOTONIC).
//   time_bench [iterations]
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "Time.h"

namespace {

double nowNs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

// Sums the readings so that none can be left out.
template <typename Read>
double nsPerRead(long iterations, uint64_t& sum, Read read) {
    const double start = nowNs();
    for (long i = 0; i < iterations; ++i) sum += read();
    return (nowNs() - start) / static_cast<double>(iterations);
}

}  // namespace

int main(int argc, char** argv) {
    const long iterations = argc > 1 ? atol(argv[1]) : 10000000;
    uint64_t sum = 0;
    double bareBest = 1e9;
    double monoBest = 1e9;
    for (int round = 0; round < 5; ++round) {
        bareBest = std::min(bareBest, nsPerRead(iterations, sum, [] {
                                timespec now;
                                clock_gettime(CLOCK_MONOTONIC, &now);
                                return static_cast<uint64_t>(now.tv_sec) * 1000 +
                                       static_cast<uint64_t>(now.tv_nsec) / 1000000;
                            }));
        monoBest =
            std::min(monoBest, nsPerRead(iterations, sum, [] { return quorvex::base::Time::mono().ms(); }));
    }
    printf("clock reads, %ld iterations, best of 5 rounds (checksum %llu)\n", iterations,
           static_cast<unsigned long long>(sum % 1000));
    printf("  clock_gettime(CLOCK_MONOTONIC): %6.2f ns\n", bareBest);
    printf("  Time::mono():                   %6.2f ns\n", monoBest);
    printf("  ratio:                          %6.2fx\n", monoBest / bareBest);
    return 0;
}
