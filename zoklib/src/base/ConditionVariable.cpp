#include "ConditionVariable.h"

#include <pthread.h>

#include <cerrno>

#include "ZVError.h"

namespace quorvex {
namespace base {

ZVErr ConditionVariable::timedOut(uint64_t timeoutMs) {
    ZVErr result;
    result.pushError(new ZVErrorTimedOut(static_cast<uint32_t>(timeoutMs)));
    return result;
}

// The lock-order hooks are left out, as a system wait would: the mutex is
// released and taken back for the caller, who holds it before and after.
ZVErr ConditionVariable::wait(Mutex* mutex, const Time& timeout) {
    if (!mutex) return ZVErr_BadParameter;
    timespec storage;
    const timespec* deadline =
        timeout.ms() == 0
            ? nullptr
            : WakeSequence::deadlineAfter(std::chrono::duration<uint64_t, std::milli>(timeout.ms()), storage);
    const uint32_t seen = m_wakes.enter();
    const int status = pthread_mutex_unlock(&mutex->m_mutex);
    if (status != 0) {
        m_wakes.leave();
        return status == EPERM ? ZVErr_InvalidAccess : ZVErr_BadParameter;
    }
    const bool woken = m_wakes.sleep(seen, deadline);
    pthread_mutex_lock(&mutex->m_mutex);
    return woken ? ZVErr(ZVErr_OK) : timedOut(timeout.ms());
}

ZVErr ConditionVariable::waitRemaining(Mutex* mutex, Time& remaining) {
    if (remaining.ms() == 0) return timedOut(0);
    const Time before = Time::mono();
    const ZVErr result = wait(mutex, remaining);
    const Time after = Time::mono();
    const Time elapsed = after > before ? after - before : Time(0);
    remaining = elapsed >= remaining ? Time(0) : remaining - elapsed;
    return result;
}

}  // namespace base
}  // namespace quorvex
