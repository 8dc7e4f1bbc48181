#ifndef QUORVEX_TEST_THREADCPUTIME_H
#define QUORVEX_TEST_THREADCPUTIME_H

#include <time.h>

#include <functional>

namespace quorvex {
namespace test {

// The CPU time the calling thread spends in call, in seconds: a cost that
// other work on the machine does not stretch, as it stretches wall-clock
// time. Header only.
inline double threadCpuSeconds(const std::function<void()>& call) {
    const auto now = [] {
        timespec at{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &at);
        return double(at.tv_sec) + double(at.tv_nsec) / 1e9;
    };
    const double before = now();
    call();
    return now() - before;
}

}  // namespace test
}  // namespace quorvex

#endif
