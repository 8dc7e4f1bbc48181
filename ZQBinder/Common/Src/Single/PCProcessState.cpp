#include "PCProcessState.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "PCErrorNumber.h"
#include "PCIPCThreadState.h"
#include "PCLog.h"
#include "PCServiceManager.h"
#include "QZRMain.h"
#include "ZqDevice.h"

namespace QZR0400 {

namespace {

const char kSource[] = "ZQBinder/Common/Src/Single/PCProcessState";
const char kDevice[] = "/dev/zqbinder";

PCProcessState* gProcess = nullptr;
pthread_mutex_t* gProcessMutex = nullptr;
pthread_mutex_t s_createLock = PTHREAD_MUTEX_INITIALIZER;  // guards making gProcessMutex
bool s_singleProcess = false;

int mArgC = 0;
const char* const* mArgV = nullptr;
size_t mArgLen = 0;

void Report(unsigned long line, const char* format, const char* detail) {
    PCLog::_PCAssert_Rel("0", kSource, line, format, __func__, detail);
}

}  // namespace

const int PCProcessState::PROTOCOL_VERSION;
const int PCProcessState::MAX_POOL_THREADS;

PCProcessState::PCProcessState()
    : m_pSvmMutex(nullptr),
      driverFd(-1),
      mappedArea(MAP_FAILED),
      poolStarted(false),
      nextPoolThreadNumber(1),
      livePoolThreads(0),
      deferredSpawns(0) {
    if (!s_singleProcess) openDriver();
    pthread_mutex_init(&lock, nullptr);
    if (g_single) return;
    if (driverFd >= 0) {
        mappedArea =
            ZqDeviceMmap(nullptr, ZQBINDER_VM_SIZE, PROT_READ, MAP_PRIVATE | MAP_NORESERVE, driverFd, 0);
        if (mappedArea == MAP_FAILED) {
            Report(__LINE__, "[QZR|%s|Error] ZQBinder mmap allocating failed!(%s)\n", std::strerror(errno));
            if (ZqDeviceClose(driverFd) != 0)
                Report(__LINE__, "close call failed(%s)!", std::strerror(errno));
            driverFd = -1;
        }
    }
    m_pSvmMutex = new (std::nothrow) PCMutex;
    if (m_pSvmMutex && !m_pSvmMutex->Create()) {
        delete m_pSvmMutex;
        m_pSvmMutex = nullptr;
    }
}

void PCProcessState::openDriver() {
    const int fd = ZqDeviceOpen(kDevice, O_RDWR);
    if (fd < 0) {
        Report(__LINE__, "[QZR|%s|Error] ZQBinder driver open failed!(%s)\n", std::strerror(errno));
        return;
    }
    if (fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
        const int error = errno;
        if (ZqDeviceClose(fd) != 0) Report(__LINE__, "close call failed(%s)!", std::strerror(errno));
        Report(__LINE__, "fcntl call failed(%s)!", std::strerror(error));
        return;
    }
    ZqDeviceCombineCompletions(fd);  // the thread states read on after a completion
    int version = 0;
    if (ZqDeviceIoctl(fd, ZQBINDER_VERSION, &version) != 0) {
        const int error = errno;
        ZqDeviceClose(fd);
        Report(__LINE__, "Binder Open Error(%s)!", std::strerror(error));
        return;
    }
    if (version != PROTOCOL_VERSION) {
        ZqDeviceClose(fd);
        return;
    }
    int threads = MAX_POOL_THREADS;
    ZqDeviceIoctl(fd, ZQBINDER_SET_MAX_THREADS, &threads);
    driverFd = fd;
}

PCProcessState::~PCProcessState() {
    if (!m_pSvmMutex) {
        PCLog::_PCAssert_Rel("m_pSvmMutex!=NULL", kSource, __LINE__,
                             "[QZR|%s|Error] SVM Process Mutext Already Deleted!", __func__);
    } else {
        m_pSvmMutex->Destroy();
        delete m_pSvmMutex;
        m_pSvmMutex = nullptr;
    }
    if (driverFd >= 0) ZqDeviceClose(driverFd);
    pthread_mutex_destroy(&lock);
}

PCProcessState* PCProcessState::Create() {
    if (g_single) return nullptr;
    pthread_mutex_lock(&s_createLock);
    if (!gProcessMutex) {
        gProcessMutex = new (std::nothrow) pthread_mutex_t;
        if (gProcessMutex) pthread_mutex_init(gProcessMutex, nullptr);
    }
    pthread_mutex_unlock(&s_createLock);
    if (!gProcessMutex) {
        PCLog::_PCAssert_Rel("gProcessMutex!=NULL", kSource, __LINE__,
                             "[ZQBinder|%s|Error] Process's Mutex Create Failed (%s)\n", __func__,
                             "no memory");
        return nullptr;
    }
    pthread_mutex_lock(gProcessMutex);
    if (!gProcess) gProcess = new (std::nothrow) PCProcessState;
    PCProcessState* result = nullptr;
    if (!gProcess) {
        PCLog::_PCAssert_Rel("gProcess!=NULL", kSource, __LINE__,
                             "[ZQBinder|%s|Error] Process's gProcess  Create Failed \n", __func__);
    } else if (PCIPCThreadState::CreateTLSKey()) {
        PCServiceManager::SVMInitialize();
        result = gProcess;
    }
    pthread_mutex_unlock(gProcessMutex);
    return result;
}

PCProcessState* PCProcessState::Self() {
    return g_single ? nullptr : gProcess;
}

void PCProcessState::Destroy() {
    if (gProcessMutex) {
        pthread_mutex_destroy(gProcessMutex);
        delete gProcessMutex;
        gProcessMutex = nullptr;
    }
    delete gProcess;
    gProcess = nullptr;
}

void PCProcessState::setSingleProcess(bool single) {
    s_singleProcess = single;
}

void PCProcessState::StartThreadPool() {
    pthread_mutex_lock(&lock);
    const bool first = !poolStarted;
    poolStarted = true;
    pthread_mutex_unlock(&lock);
    if (first) spawnPooledThread(true);
}

namespace {

// What the thread shows: a long dotted name without an at sign is known by
// its end (a class or package name), any other by its start.
void ThreadName(const char* name, char out[16]) {
    const size_t length = std::strlen(name);
    const char* from = name;
    if (length > 14 && std::strchr(name, '.') && !std::strchr(name, '@')) from = name + length - 15;
    std::snprintf(out, 16, "%s", from);
}

// "[BT]", the program's base name and the thread's number.
void PoolThreadName(int number, char (&name)[32]) {
    const char* program = gArgc > 0 && gArgv && gArgv[0] ? gArgv[0] : "No_Name";
    const char* base = std::strrchr(program, '/');
    base = base ? base + 1 : program;
    std::snprintf(name, sizeof name, "[BT]%.12s #%d", base, number);
}

}  // namespace

void PCProcessState::spawnPooledThread(bool isMain) {
    pthread_mutex_lock(&lock);
    const bool started = poolStarted;
    // At most the main thread and the maximum beside it at once (a thread
    // whose connection the driver ended may still finish its call while
    // the driver asks for another): a thread asked for beyond them is the
    // next one that leaves the pool, which joins it again.
    const bool full = livePoolThreads >= 1 + MAX_POOL_THREADS;
    if (started && full) ++deferredSpawns;
    const int number = nextPoolThreadNumber;
    if (started && !full) {
        ++nextPoolThreadNumber;
        ++livePoolThreads;
    }
    pthread_mutex_unlock(&lock);
    if (!started || full) return;
    char name[32];
    PoolThreadName(number, name);
    PoolThread* thread = new (std::nothrow) PoolThread(isMain);
    if (thread && thread->run(name, 0, 0) == 0) return;
    delete thread;
    pthread_mutex_lock(&lock);
    --livePoolThreads;
    pthread_mutex_unlock(&lock);
}

bool PCProcessState::leavePool() {
    pthread_mutex_lock(&lock);
    const bool stays = deferredSpawns > 0;
    const int number = nextPoolThreadNumber;
    if (stays) {
        --deferredSpawns;
        ++nextPoolThreadNumber;
    } else {
        // It shows that it is no pool thread any more before its place is
        // free: the next may start while it ends.
        pthread_setname_np(pthread_self(), "pool-thread-end");
        --livePoolThreads;
    }
    pthread_mutex_unlock(&lock);
    if (!stays) return false;
    char name[32], shown[16];
    PoolThreadName(number, name);
    ThreadName(name, shown);
    pthread_setname_np(pthread_self(), shown);
    return true;
}

void PCProcessState::ServiceLock() {
    if (m_pSvmMutex) m_pSvmMutex->Lock();
}

void PCProcessState::ServiceUnlock() {
    if (m_pSvmMutex) m_pSvmMutex->Unlock();
}

int PCProcessState::WritetBoardInfo(int value) {
    if (driverFd < 0) return PCErrorNumber::NO_INIT;
    return ZqDeviceIoctl(driverFd, ZQBINDER_WRITE_BOARD_INFO, &value) == 0 ? 0 : -errno;
}

int PCProcessState::ReadBoardInfo(int* value) {
    if (driverFd < 0) return PCErrorNumber::NO_INIT;
    return ZqDeviceIoctl(driverFd, ZQBINDER_READ_BOARD_INFO, value) == 0 ? 0 : -errno;
}

void PCProcessState::setArgs(int argc, const char* const* argv) {
    mArgC = argc;
    mArgV = argv;
    mArgLen = 0;
    for (int i = 0; i < argc; ++i) mArgLen += std::strlen(argv[i]);
    if (argc > 1) mArgLen += static_cast<size_t>(argc - 1);
}

int PCProcessState::getArgC() {
    return mArgC;
}

const char* const* PCProcessState::getArgV() {
    return mArgV;
}

void PCProcessState::setArgV0(const char* name) {
    if (!mArgV || mArgC <= 0 || !name) return;
    // The arguments lie one after the other in the process's own area.
    char* area = const_cast<char*>(mArgV[0]);
    const size_t length = std::min(std::strlen(name), mArgLen);
    std::memcpy(area, name, length);
    std::memset(area + length, 0, mArgLen - length);
}

Thread::Thread() : status(0), m_exitPending(false), running(false), holdSelf(nullptr), tid(-1) {
    pthread_mutex_init(&lock, nullptr);
    pthread_cond_init(&exitCondition, nullptr);
}

Thread::~Thread() {
    pthread_cond_destroy(&exitCondition);
    pthread_mutex_destroy(&lock);
}

int Thread::run(const char* name, int priority, uint32_t stackSize) {
    pthread_mutex_lock(&lock);
    if (running) {
        pthread_mutex_unlock(&lock);
        return PCErrorNumber::INVALID_OPERATION;
    }
    m_exitPending = false;
    status = 0;
    m_started = false;
    running = true;
    holdSelf = this;
    const bool started = CreateRawThreadEtc(_threadLoop, this, name, priority, stackSize, &threadId);
    if (!started) {
        PCLog::_PCAssert_Rel(
            "res==true", kSource, __LINE__,
            "[QZR|%s|Error] ZQBinder Initialize Failed! ZQBinder Thread Create Failed (%s)\n", __func__,
            name ? name : "");
        running = false;
        holdSelf = nullptr;
        status = PCErrorNumber::UNKNOWN_ERROR;
        pthread_mutex_unlock(&lock);
        return status;
    }
    m_started = true;
    pthread_mutex_unlock(&lock);
    return 0;
}

void Thread::requestExit() {
    pthread_mutex_lock(&lock);
    m_exitPending = true;
    pthread_mutex_unlock(&lock);
}

bool Thread::exitPending() const {
    pthread_mutex_lock(&lock);
    const bool pending = m_exitPending;
    pthread_mutex_unlock(&lock);
    return pending;
}

int Thread::requestExitAndWait() {
    pthread_mutex_lock(&lock);
    const bool self = running && m_started && pthread_equal(threadId, pthread_self());
    pthread_mutex_unlock(&lock);
    if (self) return PCErrorNumber::WOULD_BLOCK;
    requestExit();
    pthread_mutex_lock(&lock);
    while (running) pthread_cond_wait(&exitCondition, &lock);
    m_exitPending = false;
    const int result = status;
    pthread_mutex_unlock(&lock);
    return result;
}

int Thread::_threadLoop(void* argument) {
    Thread* self = static_cast<Thread*>(argument);
    self->tid = static_cast<pid_t>(syscall(SYS_gettid));
    const int ready = self->readyToRun();
    pthread_mutex_lock(&self->lock);
    self->status = ready;
    pthread_mutex_unlock(&self->lock);
    if (ready == 0)
        while (self->threadLoop() && !self->exitPending()) {
        }
    pthread_mutex_lock(&self->lock);
    self->m_exitPending = true;
    self->running = false;
    self->holdSelf = nullptr;
    const bool remove = self->m_deleteWhenDone;
    pthread_cond_broadcast(&self->exitCondition);
    pthread_mutex_unlock(&self->lock);
    if (remove) delete self;
    return 0;
}

bool PoolThread::threadLoop() {
    if (g_single) return false;
    if (PCIPCThreadState* state = PCIPCThreadState::Self()) state->JoinThreadPool(isMain);
    // Out of the pool: it ends, or joins again in place of a thread asked
    // for while the pool was full.
    PCProcessState* process = PCProcessState::Self();
    isMain = false;
    return process && process->leavePool();
}

void* thread_data_t::trampoline(void* argument) {
    thread_data_t* record = static_cast<thread_data_t*>(argument);
    while (sem_wait(&record->named) != 0 && errno == EINTR) {
    }
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), record->priority);
    const thread_func_t entry = record->entry;
    void* entryArgument = record->argument;
    sem_destroy(&record->named);
    delete record;
    entry(entryArgument);
    return nullptr;
}

namespace {

void* PlainEntry(void* argument) {
    thread_data_t* record = static_cast<thread_data_t*>(argument);
    const thread_func_t entry = record->entry;
    void* entryArgument = record->argument;
    sem_destroy(&record->named);
    delete record;
    entry(entryArgument);
    return nullptr;
}

}  // namespace

extern "C" bool CreateRawThreadEtc(thread_func_t entry, void* argument, const char* name, int priority,
                                   uint32_t stackSize, pthread_t* idOut) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    if (stackSize) pthread_attr_setstacksize(&attributes, stackSize);  // a refused size keeps the default
    thread_data_t* record = new (std::nothrow) thread_data_t{entry, argument, priority, {}, {}};
    if (!record) {
        pthread_attr_destroy(&attributes);
        return false;
    }
    const bool named = name || priority != 0;
    if (name) ThreadName(name, record->name);
    sem_init(&record->named, 0, 0);
    pthread_t id;
    const int result =
        pthread_create(&id, &attributes, named ? thread_data_t::trampoline : PlainEntry, record);
    pthread_attr_destroy(&attributes);
    if (result != 0) {
        sem_destroy(&record->named);
        delete record;
        return false;
    }
    // Named before it may run, so that a list of the process's threads shows
    // the name as soon as this returns; the thread waits for that.
    if (name) pthread_setname_np(id, record->name);
    if (named) sem_post(&record->named);
    if (idOut) *idOut = id;
    return true;
}

extern "C" bool CreateThreadEtc(thread_func_t entry, void* argument, const char* name, int priority,
                                uint32_t stackSize, pthread_t* idOut) {
    return CreateRawThreadEtc(entry, argument, name, priority, stackSize, idOut);
}

extern "C" pthread_t GetThreadId() {
    return pthread_self();
}

}  // namespace QZR0400
