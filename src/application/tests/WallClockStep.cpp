#include "WallClockStep.h"

#include <time.h>

#include <atomic>

namespace {

std::atomic<long long> g_stepSeconds{0};

}  // namespace

// Every call of time() in this program, the code under test's included.
extern "C" time_t time(time_t* out) {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    const time_t value = now.tv_sec + static_cast<time_t>(g_stepSeconds.load());
    if (out) *out = value;
    return value;
}

namespace quorvex {
namespace test {

WallClockStep::~WallClockStep() {
    g_stepSeconds.store(0);
}

void WallClockStep::step(long long seconds) {
    g_stepSeconds.fetch_add(seconds);
}

}  // namespace test
}  // namespace quorvex
