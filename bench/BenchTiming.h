#ifndef QUORVEX_BENCH_BENCHTIMING_H
#define QUORVEX_BENCH_BENCHTIMING_H

#include <algorithm>
#include <ctime>

#include "BenchSmoke.h"

// Nanoseconds per run of the body: the best of several rounds, so that
// bodies measured in turn see the same machine state. A smoke run runs the
// body once.
template <typename Body>
double bestNsPerRun(long runs, Body body, int rounds = 5) {
    if (bench::smoke()) runs = rounds = 1;
    auto now = [] {
        timespec time;
        clock_gettime(CLOCK_MONOTONIC, &time);
        return static_cast<double>(time.tv_sec) * 1e9 + static_cast<double>(time.tv_nsec);
    };
    double best = 1e18;
    for (int round = 0; round < rounds; ++round) {
        const double start = now();
        for (long i = 0; i < runs; ++i) body();
        best = std::min(best, (now() - start) / static_cast<double>(runs));
    }
    return best;
}

#endif
