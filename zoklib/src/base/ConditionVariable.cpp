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
    if (timeout.ms() == 0) return sleep(mutex, nullptr, timeout);
    const Deadline deadline(timeout);
    return sleep(mutex, deadline.instant(), timeout);
}

ZVErr ConditionVariable::waitUntil(Mutex* mutex, const Deadline& deadline) {
    if (!mutex) return ZVErr_BadParameter;
    if (deadline.passed()) return timedOut(deadline.timeout().ms());
    return sleep(mutex, deadline.instant(), deadline.timeout());
}

ZVErr ConditionVariable::sleep(Mutex* mutex, const timespec* deadline, const Time& timeout) {
    if (!mutex) return ZVErr_BadParameter;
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

}  // namespace base
}  // namespace quorvex
