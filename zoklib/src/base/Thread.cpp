#include "Thread.h"

#include <signal.h>
#include <sys/prctl.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <map>

#include "Log.h"
#include "ThreadLocalObject.h"

namespace quorvex {
namespace base {
namespace {

// Zero before any code runs: the first configuration creates the registry.
std::map<std::string, ThreadConfig*>* registry = nullptr;

const std::string& threadLocalName() {
    static const std::string name = "ZV_Thread";
    return name;
}

void logStartFailure(int step, int result) {
    Log::error(TRACE_THREAD, "Thread::Start() %d: err = 0x%08x, errno = 0x%08x", step, result, errno);
}

}  // namespace

// Lets a thread find its own Thread object.
class ThreadPointer : public ThreadLocalObject {
public:
    explicit ThreadPointer(Thread* thread) : thread(thread) {}
    Thread* const thread;
};

int Thread::Impl::minPriority = sched_get_priority_min(SCHED_OTHER);
int Thread::Impl::maxPriority = sched_get_priority_max(SCHED_OTHER);

int Thread::Impl::QuorvexPriorityToLinuxPriority(unsigned char priority) {
    const int low = std::min(minPriority, maxPriority);
    const int high = std::max(minPriority, maxPriority);
    const float step =
        (static_cast<float>(priority) - 1) * static_cast<float>(maxPriority - minPriority) / 98;
    // Clamped in float, so that no conversion to int overflows.
    const float system = static_cast<float>(minPriority) + std::trunc(step);
    if (system <= static_cast<float>(low)) return low;
    if (system >= static_cast<float>(high)) return high;
    return static_cast<int>(system);
}

unsigned char Thread::Impl::LinuxPriorityToQuorvexPriority(int systemPriority) {
    if (maxPriority == minPriority) return Thread::minPriority;
    const float scale = std::trunc(static_cast<float>(systemPriority - minPriority) * 98 /
                                   static_cast<float>(maxPriority - minPriority)) +
                        1;
    if (scale <= 0) return Thread::minPriority;
    if (scale > Thread::maxPriority) return Thread::maxPriority;
    return static_cast<unsigned char>(scale);
}

ZVErr Thread::Impl::setThreadPriority(int systemPriority) {
    sched_param parameters;
    parameters.sched_priority = systemPriority;
    return pthread_setschedparam(thread, SCHED_OTHER, &parameters) == 0 ? ZVErr_OK : ZVErr_Bad;
}

// A detached thread is never joined.
void Thread::Impl::joinThread() {
    if (state != Created && state != Joined && !deleteSelf) pthread_join(thread, nullptr);
}

bool Thread::Impl::joinable(ZVErr* result) {
    if (state == Joined) return false;
    if (state != Created && pthread_equal(thread, pthread_self())) {
        Log::warn(TRACE_THREAD, "Wait() on self... returning immediately");
        *result = ZVErr_WaitingSelf;
        return false;
    }
    return true;
}

ZVErr Thread::Impl::join() {
    if (state == Finished) {
        joinThread();
        state = Joined;
    }
    return ZVErr_OK;
}

ZVErr Thread::Impl::joinBy(const Deadline& deadline) {
    bool timedOut = false;
    while (state == Running && !timedOut) timedOut = !stateCondition.waitUntil(&stateLock, deadline).ok();
    join();
    if (timedOut && state == Running) return ConditionVariable::timedOut(deadline.timeout().ms());
    return ZVErr_OK;
}

Thread::Thread(ThreadConfig* config, const std::string& name)
    : m_impl(new Impl), m_config(config), m_name(name), m_systemId(0) {}

Thread::~Thread() {
    bool deletingItself;
    {
        ScopedMutex lock(m_impl->stateLock);
        deletingItself = m_impl->deleteSelf && m_impl->state != Created && m_impl->state != Joined &&
                         pthread_equal(m_impl->thread, pthread_self());
    }
    if (!deletingItself) Wait(Time(0));
}

void Thread::Start() {
    Impl& impl = *m_impl;
    // Read before the state lock: a configuration's lock is never taken
    // while a thread's state lock is held.
    ThreadConfig* config = m_config;
    const unsigned int configuredStackSize = config ? config->getStackSize() : 0;
    const unsigned char configuredPriority = config ? config->getPriority() : 0;
    ScopedMutex lock(impl.stateLock);
    impl.stackSize = configuredStackSize > defaultStackSize ? configuredStackSize : defaultStackSize;
    if (impl.state == Running) return;
    // A finished thread is joined before it runs again.
    if (impl.state == Finished) impl.joinThread();
    impl.state = Running;

    pthread_attr_t attributes;
    int result = pthread_attr_init(&attributes);
    if (result != 0) logStartFailure(419, result);
    if (impl.deleteSelf) {
        result = pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
        if (result != 0) logStartFailure(423, result);
    }
    result = pthread_attr_setstacksize(&attributes, impl.stackSize);
    if (result != 0) logStartFailure(427, result);
    result = pthread_attr_setschedpolicy(&attributes, SCHED_OTHER);
    if (result != 0) logStartFailure(436, result);

    if (impl.priority == 0) impl.priority = configuredPriority;
    if (impl.priority == 0) {
        int policy;
        sched_param parameters;
        result = pthread_getschedparam(pthread_self(), &policy, &parameters);
        if (result == 0) {
            impl.priority = Impl::LinuxPriorityToQuorvexPriority(parameters.sched_priority);
        } else {
            logStartFailure(443, result);
            impl.priority = 0;
        }
    }

    {
        ScopedMutex start(impl.startLock);
        result = pthread_create(&impl.thread, &attributes, localstart, this);
    }
    if (result != 0) {
        logStartFailure(455, result);
        impl.state = Joined;
        // Nothing else will announce this start: release WaitRunning.
        impl.running.post();
    }
    pthread_attr_destroy(&attributes);
}

void* Thread::localstart(void* argument) {
    Thread* self = static_cast<Thread*>(argument);
    Impl& impl = *self->m_impl;
    if (ThreadConfig* config = self->m_config) config->addThread(self);
    self->m_systemId = pthread_self();
    // Start has stored the handle once it releases the start lock.
    { ScopedMutex start(impl.startLock); }
    {
        ScopedMutex lock(impl.stateLock);
        if (impl.priority != 0) impl.setThreadPriority(Impl::QuorvexPriorityToLinuxPriority(impl.priority));
        int policy;
        sched_param parameters;
        if (pthread_getschedparam(pthread_self(), &policy, &parameters) == 0)
            impl.priority = Impl::LinuxPriorityToQuorvexPriority(parameters.sched_priority);
    }
    prctl(PR_SET_NAME, self->GetName().c_str());
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    impl.running.post();
    ThreadLocalObject::set(threadLocalName(), new ThreadPointer(self));

    self->Run();

    if (ThreadConfig* config = self->m_config) config->removeThread(self);
    bool deleteSelf;
    {
        // Read with the state: Abandon may set it while Run still ran.
        ScopedMutex lock(impl.stateLock);
        deleteSelf = impl.deleteSelf;
        impl.state = Finished;
        impl.stateCondition.broadcast();
    }
    // OpenSSL 3 releases its per-thread error state by itself when the
    // thread ends, so nothing is cleaned up here.
    if (deleteSelf) {
        delete self;
    } else {
        self->m_systemId = 0;
    }
    return nullptr;
}

void Thread::WaitRunning() {
    m_impl->running.wait();
}

ZVErr Thread::Wait(const Time& timeout) {
    if (timeout.ms() != 0) return Wait(Deadline(timeout));
    Impl& impl = *m_impl;
    ScopedMutex lock(impl.stateLock);
    ZVErr refused = ZVErr_OK;
    if (!impl.joinable(&refused)) return refused;
    while (impl.state == Running) impl.stateCondition.wait(&impl.stateLock, timeout);
    return impl.join();
}

ZVErr Thread::Wait(const Deadline& deadline) {
    Impl& impl = *m_impl;
    ScopedMutex lock(impl.stateLock);
    ZVErr refused = ZVErr_OK;
    if (!impl.joinable(&refused)) return refused;
    return impl.joinBy(deadline);
}

void Thread::Abandon() {
    bool ended;
    {
        ScopedMutex lock(m_impl->stateLock);
        ended = m_impl->state != Running;
        if (!ended) {
            pthread_detach(m_impl->thread);
            m_impl->deleteSelf = true;
        }
    }
    if (ended) delete this;
}

void Thread::SetDeleteSelf(bool deleteSelf) {
    ScopedMutex lock(m_impl->stateLock);
    m_impl->deleteSelf = deleteSelf;
}

Thread::State Thread::GetState() const {
    ScopedMutex lock(m_impl->stateLock);
    return m_impl->state;
}

unsigned char Thread::GetPriority() const {
    ScopedMutex lock(m_impl->stateLock);
    return m_impl->priority;
}

void Thread::SetPriority(unsigned char priority) {
    Impl& impl = *m_impl;
    ScopedMutex lock(impl.stateLock);
    if (impl.state != Running || priority == 0) {
        impl.priority = priority;
        return;
    }
    if (impl.setThreadPriority(Impl::QuorvexPriorityToLinuxPriority(priority)).ok()) impl.priority = priority;
}

std::string Thread::GetName() const {
    ThreadConfig* config = m_config;
    std::string name = config ? config->getName() : std::string();
    if (!m_name.empty()) name += " [" + m_name + "]";
    return name;
}

void Thread::SetStatusText(const std::string& text) {
    ScopedMutex lock(m_impl->stateLock);
    m_statusText = text;
}

std::string Thread::GetStatusText() const {
    ScopedMutex lock(m_impl->stateLock);
    return m_statusText;
}

unsigned long Thread::CurrentThreadId() {
    return pthread_self();
}

Thread* Thread::CurrentThread() {
    ThreadPointer* pointer = static_cast<ThreadPointer*>(ThreadLocalObject::get(threadLocalName()));
    return pointer ? pointer->thread : nullptr;
}

std::string Thread::CurrentThreadName() {
    Thread* thread = CurrentThread();
    return thread ? thread->GetName() : std::string();
}

void Thread::Sleep(const Time& time) {
    timespec remaining;
    remaining.tv_sec = static_cast<time_t>(time.ms() / 1000);
    remaining.tv_nsec = static_cast<long>(time.ms() % 1000 * 1000000);
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

ThreadConfig::ThreadConfig(const char* name, unsigned char priority, unsigned int stackSize)
    : m_name(name), m_stackSize(stackSize), m_priority(priority) {
    if (!registry) registry = new std::map<std::string, ThreadConfig*>;
    (*registry)[m_name] = this;
}

ThreadConfig::~ThreadConfig() {
    {
        ScopedMutex lock(m_lock);
        for (Thread* thread : m_threads) thread->m_config = nullptr;
    }
    if (!registry) return;
    registry->erase(m_name);
    if (registry->empty()) {
        delete registry;
        registry = nullptr;
    }
}

void ThreadConfig::setPriority(unsigned char priority) {
    ScopedMutex lock(m_lock);
    m_priority = priority;
    for (Thread* thread : m_threads) thread->SetPriority(priority);
}

void ThreadConfig::setStackSize(unsigned int stackSize) {
    ScopedMutex lock(m_lock);
    m_stackSize = stackSize;
}

unsigned char ThreadConfig::getPriority() const {
    ScopedMutex lock(m_lock);
    return m_priority;
}

unsigned int ThreadConfig::getStackSize() const {
    ScopedMutex lock(m_lock);
    return m_stackSize;
}

int ThreadConfig::getStartedCount() const {
    ScopedMutex lock(m_lock);
    return m_started;
}

int ThreadConfig::getPeak() const {
    ScopedMutex lock(m_lock);
    return m_peak;
}

int ThreadConfig::getLiveCount() const {
    ScopedMutex lock(m_lock);
    return static_cast<int>(m_threads.size());
}

ThreadConfig* ThreadConfig::find(const std::string& name) {
    if (!registry) return nullptr;
    auto it = registry->find(name);
    return it == registry->end() ? nullptr : it->second;
}

std::vector<ThreadConfig*> ThreadConfig::allConfigs() {
    std::vector<ThreadConfig*> configs;
    if (registry)
        for (const auto& entry : *registry) configs.push_back(entry.second);
    return configs;
}

void ThreadConfig::addThread(Thread* thread) {
    ScopedMutex lock(m_lock);
    m_threads.insert(thread);
    ++m_started;
    m_peak = std::max(m_peak, static_cast<int>(m_threads.size()));
}

void ThreadConfig::removeThread(Thread* thread) {
    ScopedMutex lock(m_lock);
    m_threads.erase(thread);
}

// The listing holds each configuration's lock while it prints its threads: a
// thread leaves the set before it ends, so none can be deleted meanwhile.
void ThreadConfig::dumpThreads(bool all, bool) {
    int running = 0;
    for (ThreadConfig* config : allConfigs()) {
        ScopedMutex lock(config->m_lock);
        if (!all && config->m_threads.empty()) continue;
        Log::warn(TRACE_THREAD, "Thread(%p): %s [%zu:%d] [%d/%d]", static_cast<void*>(config),
                  config->m_name.c_str(), static_cast<size_t>(config->m_stackSize), config->m_priority,
                  config->m_started, config->m_peak);
        for (Thread* thread : config->m_threads) {
            const std::string status = thread->GetStatusText();
            Log::warn(TRACE_THREAD, "   %p: %s (%s) [%d]", reinterpret_cast<void*>(thread->GetThreadId()),
                      thread->GetName().c_str(), status.empty() ? "RUNNING" : status.c_str(),
                      thread->GetPriority());
            ++running;
        }
    }
    Log::warn(TRACE_THREAD, "Running: %d", running);
}

// The foundation library's configurations.
ThreadConfig THREAD_MESSAGE_SENDER("MESSAGE_SENDER", 0, 0);
ThreadConfig THREAD_TELNET_SERVER("TELNET_SERVER", 0, 0);
ThreadConfig THREAD_TELNET_CONNECTION("TELNET_CONNECTION", 0, 0);
ThreadConfig THREAD_CERTSTATUS("CERTSTATUS", 0, 0);
ThreadConfig THREAD_HTTP_DOWNLOADER("HTTP_DOWNLOADER", 0, 0);
ThreadConfig THREAD_HTTPREQUEST_MANAGER("HTTPREQUEST_MANAGER", 246, 0);
ThreadConfig THREAD_ZELP_HEARTBEAT_SENDER("ZELP_HEARTBEAT_SENDER", 0, 0);
ThreadConfig THREAD_ZEQ_QUIT("ZEQ_QUIT", 0, 0);
ThreadConfig THREAD_ZEQ_POOL("ZEQ_POOL", 0, 98304);
ThreadConfig THREAD_ZELP_PLAYDATA_SENDER("ZELP_PLAYDATA_SENDER", 0, 0);
ThreadConfig THREAD_PERIODIC_WORKER("PERIODIC_WORKER", 0, 0);
ThreadConfig THREAD_DNS_MANAGER("DNS_MANAGER", 0, 0);
ThreadConfig THREAD_DNS_WORKER("DNS_WORKER", 0, 0);
ThreadConfig THREAD_MC_EVENT("MC_EVENT", 0, 32768);
ThreadConfig THREAD_MC_MANIFEST_CACHE("MC_MANIFEST_CACHE", 0, 0);
ThreadConfig THREAD_MC_SUBTITLE_MANAGER("MC_SUBTITLE_MANAGER", 0, 32768);
ThreadConfig THREAD_MC_TRICKPLAY_MANAGER("MC_TRICKPLAY_MANAGER", 0, 32768);
ThreadConfig THREAD_MC_PUMPING("MC_PUMPING", 0, 131072);

}  // namespace base
}  // namespace quorvex

namespace quorvex {
namespace zoklog {
base::ThreadConfig THREAD_INSTRUMENTATION_COLLECTOR("INSTRUMENTATION_COLLECTOR", 1, 0);
base::ThreadConfig THREAD_INSTRUMENTATION_SENDER("INSTRUMENTATION_SENDER", 1, 0);
}  // namespace zoklog
}  // namespace quorvex

quorvex::base::ThreadConfig THREAD_STORAGE_BRIDGE("STORAGE_BRIDGE", 1, 0);
quorvex::base::ThreadConfig THREAD_VELMAR_CONSOLE("VELMAR_CONSOLE", 0, 0);
quorvex::base::ThreadConfig THREAD_VELMAR_IMAGE_DECODER("VELMAR_IMAGE_DECODER", 0, 0);
quorvex::base::ThreadConfig THREAD_VELMAR_JSC_EVENTCONNECTION("VELMAR_JSC_EVENTCONNECTION", 0, 0);
quorvex::base::ThreadConfig THREAD_VELMAR_ANIMATION("VELMAR_ANIMATION", 70, 131072);
quorvex::base::ThreadConfig THREAD_VELMAR_FLIP("VELMAR_FLIP", 70, 0);
quorvex::base::ThreadConfig THREAD_VELMAR_DISK_CACHE("VELMAR_DISK_CACHE", 1, 0);
quorvex::base::ThreadConfig THREAD_VELMAR_ANIMATION_PERFALYZER("VELMAR_ANIMATION_PERFALYZER", 2, 0);
quorvex::base::ThreadConfig THREAD_VELMAR_NETWORK("VELMAR_NETWORK", 0, 0);
quorvex::base::ThreadConfig THREAD_HTTP_PROXY("HTTP_PROXY", 0, 0);
quorvex::base::ThreadConfig THREAD_HTTP_SYSTEMSERVICES_EVENTCONNECTION("HTTP_SYSTEMSERVICES_EVENTCONNECTION",
                                                                       0, 0);
quorvex::base::ThreadConfig THREAD_REFERENCE_DPI_ALSA_AUDIO("REFERENCE_DPI_ALSA_AUDIO", 0, 0);
quorvex::base::ThreadConfig THREAD_REFERENCE_DPI_NETWORKMONITOR("REFERENCE_DPI_NETWORKMONITOR", 40, 32768);
quorvex::base::ThreadConfig THREAD_REFERENCE_DPI_SYSTEM("REFERENCE_DPI_SYSTEM", 80, 131072);
quorvex::base::ThreadConfig THREAD_REFERENCE_DPI_DUMMY_AUDIO("REFERENCE_DPI_DUMMY_AUDIO", 0, 0);
quorvex::base::ThreadConfig THREAD_REFERENCE_DPI_VIDEO_DISPLAY("REFERENCE_DPI_VIDEO_DISPLAY", 80, 32768);
quorvex::base::ThreadConfig THREAD_REFERENCE_DPI_VIDEO_DECODER("REFERENCE_DPI_VIDEO_DECODER", 80, 32768);
quorvex::base::ThreadConfig THREAD_REFERENCE_DPI_AUDIO_DECODER("REFERENCE_DPI_AUDIO_DECODER", 80, 0);
quorvex::base::ThreadConfig THREAD_SINK_DPI_AV("SINK_DPI_AV", 0, 32768);
quorvex::base::ThreadConfig THREAD_TRELK_CURL_MULTI("TRELK_CURL_MULTI", 0, 0);
quorvex::base::ThreadConfig THREAD_WEBSOCKET("WEBSOCKET", 0, 0);
