#include "ConditionVariable.h"

#include <cerrno>
#include <ctime>

#include "ZVError.h"

namespace quorvex {
namespace base {

ConditionVariable::ConditionVariable() {
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    pthread_cond_init(&m_condition, &attributes);
    pthread_condattr_destroy(&attributes);
}

ConditionVariable::~ConditionVariable() {
    pthread_cond_destroy(&m_condition);
}

void ConditionVariable::signal() {
    pthread_cond_signal(&m_condition);
}

void ConditionVariable::broadcast() {
    pthread_cond_broadcast(&m_condition);
}

ZVErr ConditionVariable::timedOut(uint64_t timeoutMs) {
    ZVErr result;
    result.pushError(new ZVErrorTimedOut(static_cast<uint32_t>(timeoutMs)));
    return result;
}

ZVErr ConditionVariable::wait(Mutex* mutex, const Time& timeout) {
    if (!mutex) return ZVErr_BadParameter;
    int status;
    if (timeout.ms() == 0) {
        status = pthread_cond_wait(&m_condition, &mutex->m_mutex);
    } else {
        timespec deadline;
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        const uint64_t nanoseconds = static_cast<uint64_t>(deadline.tv_nsec) + timeout.ms() % 1000 * 1000000;
        deadline.tv_sec += static_cast<time_t>(timeout.ms() / 1000 + nanoseconds / 1000000000);
        deadline.tv_nsec = static_cast<long>(nanoseconds % 1000000000);
        status = pthread_cond_timedwait(&m_condition, &mutex->m_mutex, &deadline);
    }
    switch (status) {
        case EINVAL:
            return ZVErr_BadParameter;
        case ETIMEDOUT:
            return timedOut(timeout.ms());
        case EPERM:
            return ZVErr_InvalidAccess;
        default:
            return ZVErr_OK;
    }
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
