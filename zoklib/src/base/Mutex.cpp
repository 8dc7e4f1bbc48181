#include "Mutex.h"

#include <cerrno>

namespace quorvex {
namespace base {

Mutex::Mutex(MutexRank rank, const char* name) : m_order(mutexRankOrder(rank)), m_name(name) {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&m_mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

Mutex::Mutex(const char* name) : Mutex(MutexRank_Default, name) {}

Mutex::~Mutex() {
    pthread_mutex_destroy(&m_mutex);
}

ZVErr Mutex::lockFailure(int status) {
    switch (status) {
        case EINVAL:
            return ZVErr_Uninitialized_Mutex;
        case EDEADLK:
            return ZVErr_DeadLock;
        default:
            return ZVErr_Bad;
    }
}

ZVErr Mutex::unlockFailure(int status) {
    switch (status) {
        case EINVAL:
            return ZVErr_Uninitialized_Mutex;
        case EPERM:
            return ZVErr_InvalidAccess;
        default:
            return ZVErr_Bad;
    }
}

ZVErr Mutex::tryLock() {
    switch (pthread_mutex_trylock(&m_mutex)) {
        case 0:
            MutexStack::locked(m_order, m_name);
            return ZVErr_OK;
        case EBUSY:
            return ZVErr_NotAllowed;
        default:
            return ZVErr_Bad;
    }
}

}  // namespace base
}  // namespace quorvex
