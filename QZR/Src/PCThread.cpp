#include "PCThread.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstring>

#include "PCIPCThreadState.h"

namespace {

const pthread_t kEnded = static_cast<pthread_t>(-1);

int ApplyPriority(int tid, int level) {
    int nice;
    switch (level) {
        case 0:
            nice = -10;
            break;
        case 1:
            nice = 0;
            break;
        case 2:
            nice = 10;
            break;
        default:
            return 0;
    }
    return setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice) == 0 ? 1 : 0;
}

}  // namespace

PCThread::PCThread() : m_thread(0), m_tid(-1) {
    m_name[0] = 0;
}

int PCThread::Create(const char* name, unsigned long stackSize) {
    if (!m_start.Create(0)) return 0;
    if (!m_exit.Create(0)) {
        m_start.Destroy();
        return 0;
    }
    std::memset(m_name, 0, sizeof m_name);
    if (name) std::strncpy(m_name, name, sizeof m_name - 1);

    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attributes, stackSize);  // a refused size keeps the default
    m_tid.store(-1);
    if (!m_tidReady.Create(0)) {
        pthread_attr_destroy(&attributes);
        m_start.Destroy();
        m_exit.Destroy();
        return 0;
    }
    pthread_t handle;
    if (pthread_create(&handle, &attributes, StartRoutine, this) != 0) {
        pthread_attr_destroy(&attributes);
        m_start.Destroy();
        m_exit.Destroy();
        m_tidReady.Destroy();
        return 0;
    }
    m_thread.store(handle);
    pthread_attr_destroy(&attributes);
    // Named before it may run, so that the thread has its name from the
    // moment Create returns (a list of the process's threads shows it so).
    if (m_name[0]) pthread_setname_np(handle, m_name);
    m_start.Give();
    return 1;
}

void* PCThread::StartRoutine(void* argument) {
    PCThread* self = static_cast<PCThread*>(argument);
    self->m_start.Take();
    self->m_tid.store(static_cast<int>(gettid()));
    self->m_tidReady.Give();
    self->t_Main();
    QZR0400::PCIPCThreadState::endThread();
    self->m_thread.store(kEnded);
    // The object may be gone as soon as the exit semaphore is given.
    self->m_exit.Give();
    return nullptr;
}

void PCThread::Destroy() {
    // A thread never made has no body to wait for.
    const pthread_t thread = m_thread.load();
    if (thread != 0 && !pthread_equal(thread, pthread_self())) {
        m_exit.Take();
        m_start.Destroy();
        m_exit.Destroy();
    }
    m_tidReady.Destroy();
}

int PCThread::SetPriority(int level) {
    if (level < 0 || level > 2) return 0;
    if (m_tid.load() == -1) {
        // Given back at once, so that every caller may wait for the id.
        m_tidReady.Take();
        m_tidReady.Give();
    }
    return ApplyPriority(m_tid.load(), level);
}

int PCThreadSelf::SetPriority(int level) {
    return ApplyPriority(static_cast<int>(gettid()), level);
}
