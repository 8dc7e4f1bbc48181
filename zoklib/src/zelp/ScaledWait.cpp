#include "ScaledWait.h"

#include <algorithm>
#include <cmath>

#include "Time.h"
#include "ZVErrorCode.h"

namespace quorvex {
namespace zelp {

namespace {

// The first real wait, while the clock's rate is not known yet.
const double kRateProbeMs = 50.0;

}  // namespace

bool waitScaled(base::ConditionVariable& condition, base::Mutex& mutex, uint64_t ms,
                const std::function<bool()>& woken) {
    const uint64_t deadline = base::Time::monoDeadlineMS(ms);
    // Scaled clock milliseconds per real one, learnt as the wait goes: the
    // condition waits in real time.
    double rate = 1.0;
    bool probe = true;
    for (;;) {
        if (woken()) return false;
        const uint64_t now = base::Time::monoMS();
        if (now >= deadline) return true;
        double real = static_cast<double>(deadline - now) / rate;
        if (probe) real = std::min(real, kRateProbeMs);
        probe = false;
        const base::Stopwatch watch;
        const ZVErr waited = condition.wait(&mutex, base::Time(std::max<uint64_t>(1, std::ceil(real))));
        if (!waited.ok() && !waited.contains(ZVErr_TimedOut)) return false;
        const double spent = watch.elapsed();
        const uint64_t after = base::Time::monoMS();
        if (spent >= 1.0 && after > now) rate = static_cast<double>(after - now) / spent;
    }
}

}  // namespace zelp
}  // namespace quorvex
