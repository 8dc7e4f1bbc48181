#include "ZEQ.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "Configuration.h"
#include "EventConnection.h"
#include "IZokApplication.h"
#include "IZokLib.h"
#include "LogFileSink.h"
#include "QuitDeadline.h"
#include "SecretMembers.h"
#include "SystemData.h"
#include "TelnetConsole.h"
#include "TraceArea.h"
#include "ZEQCommandHandler.h"
#include "ZokaBridge.h"
#include "ZvObject.h"

namespace quorvex {
namespace zeq {
namespace {

using base::Log;
using base::ReadWriteLock;
using base::ScopedMutex;
using base::ScopedReadWriteLock;
using base::Variant;

std::atomic<ZEQ*> hubInstance{nullptr};
std::atomic<int> logFileMarkCount{0};

// The process-wide status with its guard and condition; never destroyed,
// since threads may ask for it while the process exits.
struct StatusSlot {
    base::Mutex mutex{MutexRank_ZEQStatus, "ZEQStatus"};
    base::ConditionVariable condition;
    ZEQ::Status status = ZEQ::Stopped;
};

StatusSlot& statusSlot() {
    static StatusSlot* slot = new StatusSlot;
    return *slot;
}

// How long a shutdown lets the requests queued before it run.
constexpr unsigned kQueuedRequestsMs = 1000;
// How long a quit waits for the script hosts to take "aboutToQuit" and to
// go.
constexpr unsigned kQuitWaitMs = 2000;

// Holds every worker of the hub's fixed pool at once: once each has taken
// one of these jobs, every job queued before them has ended. A request
// posted just before the hub goes (the application's last cookie or storage
// write as it quits) is served, not dropped with the queue.
class QueuedRequestsBarrier {
public:
    QueuedRequestsBarrier(int workers, const base::Deadline& deadline)
        : m_workers(workers), m_deadline(deadline) {}

    class Arrival : public base::ThreadPoolJob {
    public:
        explicit Arrival(std::shared_ptr<QueuedRequestsBarrier> barrier) : m_barrier(std::move(barrier)) {}
        void execute() override { m_barrier->arrive(); }

    private:
        std::shared_ptr<QueuedRequestsBarrier> m_barrier;
    };

    // True when every worker came before the deadline; then or at the
    // deadline, all are let go.
    bool wait() {
        ScopedMutex lock(m_mutex);
        while (m_arrived < m_workers)
            if (!m_condition.waitUntil(&m_mutex, m_deadline).ok()) break;
        m_released = true;
        m_condition.broadcast();
        return m_arrived == m_workers;
    }

private:
    void arrive() {
        ScopedMutex lock(m_mutex);
        ++m_arrived;
        m_condition.broadcast();
        while (!m_released && m_arrived < m_workers)
            if (!m_condition.waitUntil(&m_mutex, m_deadline).ok()) break;
    }

    const int m_workers;
    const base::Deadline m_deadline;
    base::Mutex m_mutex{MutexRank_ZEQQueuedRequests, "ZEQQueuedRequests"};
    base::ConditionVariable m_condition;
    int m_arrived = 0;
    bool m_released = false;
};

// "Traceareas:", the areas, "Tracearea Groups:", then each group with areas.
void printTraceAreaListing() {
    Log::printf("Traceareas:\n");
    for (const TraceArea* area : TraceArea::getAreas(std::string()))
        Log::printf("  %s\n", area->name.c_str());
    Log::printf("Tracearea Groups:\n");
    for (const std::string& group : TraceArea::getGroups()) {
        const std::vector<TraceArea*> areas = TraceArea::getAreas(group);
        if (areas.empty()) continue;
        std::string names;
        for (const TraceArea* area : areas) names += (names.empty() ? "" : ",") + area->name;
        Log::printf("  %s: %s\n", group.c_str(), names.c_str());
    }
}

// False with the listing printed when the option asks for the listing or
// names what does not exist.
bool applyTraceAreas(const std::string& option) {
    if (option.empty()) return true;
    if (option == "list") {
        printTraceAreaListing();
        return false;
    }
    bool known = true;
    const base::TraceAreas areas = base::TraceAreas::parse(option, &known);
    if (!known || !areas.apply(base::TraceAreas::Replace)) {
        std::fprintf(stderr, "Couldn't initialize trace areas with '%s'\n", option.c_str());
        std::fflush(stderr);
        printTraceAreaListing();
        return false;
    }
    return true;
}

}  // namespace

ZEQ::ZEQ() : m_threadPool(std::make_shared<base::ThreadPool>()) {
    Log::startMessageSender();
    openLogFile(base::Configuration::logFile);
    if (IZokApplication* application = IZokApplication::instance())
        m_consoleSink = application->createConsoleSink();
    if (m_consoleSink) {
        m_consoleSink->setLogLevel(base::Configuration::logLevel);
        Log::addSink(m_consoleSink, true);
    }
    if (!base::Configuration::telnetDisabled && base::Configuration::telnetPort != 0)
        m_telnetServer = TelnetConsole::start(base::Configuration::telnetPort);
    m_commandHandler = std::make_shared<CommandHandler>();
    Log::ConsoleSink::addCommandHandler(m_commandHandler);
    hubInstance = this;
}

ZEQ::~ZEQ() {
    {
        ScopedMutex lock(m_quitThreadMutex);
        if (m_quitThread) {
            // Its shutdown waits by the quit's deadline itself, and names
            // what it waited for when that passes: it has the grace first.
            base::Deadline deadline{base::Time(0)};
            if (QuitDeadline::deadline(&deadline) && m_quitThread->Wait(deadline).code() == ZVErr_TimedOut &&
                m_quitThread->Wait(base::Deadline(base::Time(QuitDeadline::kGraceMs))).code() ==
                    ZVErr_TimedOut)
                QuitDeadline::expire("the hub's quit thread");
            m_quitThread->Wait(base::Time(0));
            delete m_quitThread;
            m_quitThread = nullptr;
        }
    }
    {
        ScopedReadWriteLock lock(m_objectLock, ReadWriteLock::Write);
        m_telnetServer.reset();
    }
    // Left registered only when the hub never ran down.
    if (m_commandHandler) Log::ConsoleSink::removeCommandHandler(m_commandHandler);
    if (m_consoleSink) {
        Log::removeSink(m_consoleSink);
        m_consoleSink.reset();
    }
    {
        ScopedMutex lock(m_logFileMutex);
        detachLogFile();
    }
    Log::stopMessageSender();
    hubInstance = nullptr;
    // The quit, if one ran, has ended here.
    QuitDeadline::disarm();
}

ZEQ* ZEQ::instance() {
    return hubInstance;
}

ZEQ::Status ZEQ::status() {
    StatusSlot& slot = statusSlot();
    ScopedMutex lock(slot.mutex);
    return slot.status;
}

void ZEQ::setStatus(Status status) {
    StatusSlot& slot = statusSlot();
    ScopedMutex lock(slot.mutex);
    slot.status = status;
    slot.condition.broadcast();
}

bool ZEQ::init() {
    if (!IZokLib::checkDataPath()) return false;
    if (!applyTraceAreas(ZokConfiguration::traceAreas)) return false;
    StatusSlot& slot = statusSlot();
    {
        ScopedMutex lock(slot.mutex);
        if (slot.status != Stopped) return false;
        slot.status = Starting;
    }
    std::shared_ptr<base::ThreadPool> pool;
    {
        ScopedReadWriteLock lock(m_objectLock, ReadWriteLock::Write);
        m_root = std::make_shared<ZokaBridge>();
        registerObject(m_root->name(), m_root);
        m_root->createChildren();
        m_root->setHub(this);
        m_root->updatePath();
    }
    {
        // A hub that ran down before starts a new pool.
        ScopedMutex lock(slot.mutex);
        if (!m_threadPool) m_threadPool = std::make_shared<base::ThreadPool>();
        pool = m_threadPool;
    }
    pool->init(ZokConfiguration::zeqThreadPoolThreadCount, &base::THREAD_ZEQ_POOL, -1, base::Time(0));
    ScopedMutex lock(slot.mutex);
    if (slot.status != Starting) return false;
    slot.status = Running;
    return true;
}

void ZEQ::start() {
    const std::shared_ptr<ZokaBridge> zoka = root();
    if (!zoka) return;
    zoka->start();
    zoka->sync(std::shared_ptr<EventConnection>(), true);
    if (const std::shared_ptr<IZokLib> library = zoka->library())
        if (const std::shared_ptr<config::SystemData> systemData = library->getSystemData())
            Log::setMessageSenderLevel(systemData->getLogLevel());
}

bool ZEQ::shutdown() {
    StatusSlot& slot = statusSlot();
    // Every wait below ends by the quit's deadline; past it the process
    // ends, naming what did not return.
    base::Deadline deadline{base::Time(0)};
    const bool bounded = QuitDeadline::deadline(&deadline);
    {
        ScopedMutex lock(slot.mutex);
        if (slot.status == ShuttingDown) {
            while (slot.status == ShuttingDown) {
                if (!bounded) {
                    slot.condition.wait(&slot.mutex, base::Time(0));
                } else if (!slot.condition.waitUntil(&slot.mutex, deadline).ok()) {
                    break;  // the first shutdown ends the process
                }
            }
            return slot.status == Stopped;
        }
        if (slot.status != Running) return false;
        slot.status = ShuttingDown;
    }
    QuitDeadline::waitingFor("the hub's shutdown");
    serveQueuedRequests();
    if (const std::shared_ptr<ZokaBridge> zoka = root()) zoka->stop();
    std::shared_ptr<TelnetConsole> telnet;
    {
        ScopedReadWriteLock lock(m_objectLock, ReadWriteLock::Read);
        telnet = m_telnetServer;
    }
    if (telnet) telnet->stop();
    if (m_commandHandler) {
        Log::ConsoleSink::removeCommandHandler(m_commandHandler);
        m_commandHandler.reset();
    }
    std::shared_ptr<base::ThreadPool> pool;
    {
        ScopedMutex lock(slot.mutex);
        pool.swap(m_threadPool);
    }
    if (pool) stopPool(*pool, bounded ? &deadline : nullptr);
    QuitDeadline::waitingFor("the end of a script host's connection");
    removeAllEventConnections();
    QuitDeadline::waitingFor("the core library's shutdown");
    if (const std::shared_ptr<IZokLib> library = getZokLib()) library->shutdown();
    QuitDeadline::waitingFor("the release of the object tree");
    // The tree is taken down outside the tree lock: objects stop worker
    // threads of their own as they go, and those may still be sending an
    // event, which reads the tree under that lock.
    std::shared_ptr<ZokaBridge> root;
    {
        ScopedReadWriteLock lock(m_objectLock, ReadWriteLock::Write);
        root.swap(m_root);
        m_registry.clear();
        m_registryGeneration.fetch_add(1, std::memory_order_release);
    }
    root.reset();
    setStatus(Stopped);
    QuitDeadline::waitingFor("the end of the application");
    return true;
}

// A request that never returns would hold the join for ever: past the
// deadline the process ends, since what the request uses goes next.
void ZEQ::stopPool(base::ThreadPool& pool, const base::Deadline* deadline) {
    if (!deadline) {
        pool.shutdown();
        return;
    }
    const std::vector<std::string> running = pool.shutdown(*deadline);
    if (running.empty()) return;
    std::string named;
    for (const std::string& description : running)
        named += (named.empty() ? "" : "; ") + (description.empty() ? std::string("a request") : description);
    QuitDeadline::expire("the script request " + named);
}

void ZEQ::startTelnetServer(const std::string& testDriverAddress) {
    if (testDriverAddress.empty() || base::Configuration::telnetDisabled ||
        base::Configuration::telnetPort == 0)
        return;
    ScopedReadWriteLock lock(m_objectLock, ReadWriteLock::Write);
    if (!m_telnetServer) m_telnetServer = TelnetConsole::start(base::Configuration::telnetPort);
}

void ZEQ::quit() {
    // From here the process ends by itself should the quit not.
    if (status() == Running) QuitDeadline::arm();
    std::vector<std::shared_ptr<EventConnection>> pending;
    {
        ScopedReadWriteLock lock(m_connectionLock, ReadWriteLock::Write);
        if (!m_quitPending.empty()) return;
        m_quitPending = m_connections;
        pending.assign(m_quitPending.begin(), m_quitPending.end());
    }
    deliver(pending, std::make_shared<const Response>(Response::event(
                         std::string(), "aboutToQuit", Variant(), static_cast<int64_t>(base::Time::monoMS()))));
    // A connection another thread was writing to takes the event from that
    // thread. The quit goes on once each has taken it, as when it is
    // written here: its host acts on it (the UI stores what it must keep
    // while the hub still serves it), within the time the hub waits for
    // the hosts.
    const base::Deadline taken{base::Time(kQuitWaitMs)};
    for (const std::shared_ptr<EventConnection>& connection : pending) connection->waitUntilWritten(taken);
    size_t remaining;
    {
        ScopedReadWriteLock lock(m_connectionLock, ReadWriteLock::Read);
        remaining = m_quitPending.size();
    }
    startQuitThread(remaining ? static_cast<int32_t>(kQuitWaitMs) : 0);
}

void ZEQ::startQuitThread(int32_t timeoutMs) {
    if (status() != Running) return;
    ScopedMutex lock(m_quitThreadMutex);
    if (m_quitThread) {
        m_quitThread->setTimeout(timeoutMs);
        return;
    }
    m_quitThread = new QuitThread(this, timeoutMs);
    m_quitThread->Start();
}

void ZEQ::waitForStop() {
    StatusSlot& slot = statusSlot();
    ScopedMutex lock(slot.mutex);
    while (slot.status != Stopped) slot.condition.wait(&slot.mutex, base::Time(0));
}

// An object taken out of the tree may have held its last reference there.
// Its destructor can wait for another thread's work that needs the tree
// lock (a callback of the object raising an event), so the reference is
// declared before the lock and released after it.
bool ZEQ::addObject(const std::string& parentPath, const std::shared_ptr<ZvObject>& object) {
    std::shared_ptr<ZvObject> replaced;
    ScopedReadWriteLock lock(m_objectLock, ReadWriteLock::Write);
    return attachObject(findObject(parentPath), object, &replaced);
}

bool ZEQ::addObject(const std::shared_ptr<ZvObject>& parent, const std::shared_ptr<ZvObject>& object) {
    std::shared_ptr<ZvObject> replaced;
    ScopedReadWriteLock lock(m_objectLock, ReadWriteLock::Write);
    return attachObject(parent, object, &replaced);
}

bool ZEQ::attachObject(const std::shared_ptr<ZvObject>& parent, const std::shared_ptr<ZvObject>& object,
                       std::shared_ptr<ZvObject>* replaced) {
    if (!parent || !object) return false;
    registerObject(object->identifier(), std::shared_ptr<ZvObject>());
    *replaced = findObject(object->name());
    if (*replaced) (*replaced)->setParent(std::shared_ptr<ZvObject>());
    object->setParent(parent);
    registerObject(object->identifier(), object);
    return true;
}

bool ZEQ::removeObject(const std::string& path) {
    std::shared_ptr<ZvObject> object;
    ScopedReadWriteLock lock(m_objectLock, ReadWriteLock::Write);
    if (!m_root) return false;
    object = findObject(path);
    if (!object) return false;
    registerObject(path, std::shared_ptr<ZvObject>());
    object->setParent(std::shared_ptr<ZvObject>());
    return true;
}

std::shared_ptr<ZvObject> ZEQ::findObject(const std::string& path) {
    ScopedReadWriteLock lock(m_objectLock, ReadWriteLock::Read);
    return registered(path);
}

// With the object lock held.
std::shared_ptr<ZvObject> ZEQ::registered(const std::string& path) const {
    const auto entry = m_registry.find(path);
    return entry == m_registry.end() ? std::shared_ptr<ZvObject>() : entry->second.lock();
}

void ZEQ::registerObject(const std::string& key, const std::shared_ptr<ZvObject>& object) {
    ScopedReadWriteLock lock(m_objectLock, ReadWriteLock::Write);
    if (object)
        m_registry[key] = object;
    else
        m_registry.erase(key);
    m_registryGeneration.fetch_add(1, std::memory_order_release);
}

std::shared_ptr<ZokaBridge> ZEQ::root() {
    ScopedReadWriteLock lock(m_objectLock, ReadWriteLock::Read);
    return m_root;
}

std::shared_ptr<IZokLib> ZEQ::getZokLib() {
    const std::shared_ptr<ZokaBridge> zoka = root();
    return zoka ? zoka->library() : std::shared_ptr<IZokLib>();
}

bool ZEQ::postRequest(Request request) {
    // One hold of the tree lock finds the root and the target: every script
    // request passes here, and the pool's threads take the same lock.
    std::string spare;
    const std::string& path = request.memberText("object", &spare);
    std::shared_ptr<ZokaBridge> zoka;
    std::shared_ptr<ZvObject> target;
    uint64_t generation;
    {
        ScopedReadWriteLock lock(m_objectLock, ReadWriteLock::Read);
        zoka = m_root;
        generation = m_registryGeneration.load(std::memory_order_relaxed);
        if (zoka && !path.empty()) target = registered(path);
    }
    if (!zoka) {
        Log::error(TRACE_ZEQ, "Invalid request. No zoka root");
        return false;
    }
    if (!target) reportMissingTarget(path, true, request);
    return zoka->queueRequest(std::move(request), std::move(target), generation);
}

Variant ZEQ::processRequest(const Request& request) {
    if (request.type == MessageType::Invalid) {
        Log::error(TRACE_ZEQ, "Invalid request: %s", SecretMembers::maskedJson(request.request).c_str());
        return Variant(false);
    }
    const std::shared_ptr<ZvObject> target = findTarget(request);
    return target ? target->handleRequest(request) : Variant(false);
}

Variant ZEQ::processRequest(const Request& request, const std::weak_ptr<ZvObject>& queuedTarget,
                            uint64_t generation) {
    if (request.type == MessageType::Invalid) return processRequest(request);
    std::shared_ptr<ZvObject> target;
    // Unchanged since the lookup: the registry would give the same object,
    // or none if it has gone meanwhile (then the lookup below says why).
    if (generation == m_registryGeneration.load(std::memory_order_acquire)) target = queuedTarget.lock();
    if (!target) target = findTarget(request);
    return target ? target->handleRequest(request) : Variant(false);
}

std::shared_ptr<ZvObject> ZEQ::findTarget(const Request& request, uint64_t* generation) {
    std::string spare;
    const std::string& path = request.memberText("object", &spare);
    std::shared_ptr<ZvObject> target;
    bool rooted = false;
    if (!path.empty() || generation) {
        ScopedReadWriteLock lock(m_objectLock, ReadWriteLock::Read);
        if (generation) *generation = m_registryGeneration.load(std::memory_order_relaxed);
        rooted = m_root != nullptr;
        if (rooted && !path.empty()) target = registered(path);
    }
    if (!target) reportMissingTarget(path, rooted, request);
    return target;
}

void ZEQ::reportMissingTarget(const std::string& path, bool rooted, const Request& request) {
    if (path.empty())
        Log::error(TRACE_ZEQ, "protocol error, no object value in request");
    else if (!rooted)
        Log::error(TRACE_ZEQ, "Invalid request. No zoka root");
    else
        Log::error(TRACE_ZEQ, "protocol error, no object called %s", path.c_str());
    Log::error(TRACE_ZEQ, "protocol error: %s", SecretMembers::maskedJson(request.request).c_str());
}

void ZEQ::serveQueuedRequests() {
    std::shared_ptr<base::ThreadPool> pool;
    {
        ScopedMutex lock(statusSlot().mutex);
        pool = m_threadPool;
    }
    const int workers = ZokConfiguration::zeqThreadPoolThreadCount;
    if (!pool || workers <= 0) return;
    auto barrier = std::make_shared<QueuedRequestsBarrier>(workers, base::Deadline{base::Time(kQueuedRequestsMs)});
    for (int i = 0; i < workers; ++i)
        if (!pool->post(new QueuedRequestsBarrier::Arrival(barrier))) break;
    if (!barrier->wait())
        Log::warn(TRACE_ZEQ, "Hub shutdown: requests queued before it still ran after %u ms; the rest are dropped",
                  kQueuedRequestsMs);
}

bool ZEQ::postJob(base::ThreadPoolJob* job) {
    std::unique_ptr<base::ThreadPoolJob> owned(job);
    std::shared_ptr<base::ThreadPool> pool;
    {
        StatusSlot& slot = statusSlot();
        ScopedMutex lock(slot.mutex);
        if (slot.status == Running) pool = m_threadPool;
    }
    if (!pool) return false;
    return pool->post(owned.release());
}

void ZEQ::addEventConnection(const std::shared_ptr<EventConnection>& connection) {
    {
        ScopedReadWriteLock lock(m_connectionLock, ReadWriteLock::Write);
        m_connections.insert(connection);
    }
    const std::shared_ptr<ZokaBridge> zoka = root();
    if (!zoka) return;
    sendResponse(Response::objectSyncStart());
    zoka->sync(connection, false);
    sendResponse(Response::objectSyncComplete());
}

void ZEQ::removeEventConnection(const std::shared_ptr<EventConnection>& connection) {
    bool removed;
    bool quitAcknowledged;
    {
        ScopedReadWriteLock lock(m_connectionLock, ReadWriteLock::Write);
        const bool wasConnected = m_connections.erase(connection) != 0;
        const bool wasQuitPending = m_quitPending.erase(connection) != 0;
        removed = wasConnected || wasQuitPending;
        quitAcknowledged = wasQuitPending && m_quitPending.empty();
    }
    if (quitAcknowledged) startQuitThread(0);
    // Two threads may drop one connection at once; it finishes once.
    if (removed) connection->finish();
}

void ZEQ::removeAllEventConnections() {
    std::vector<std::shared_ptr<EventConnection>> connections;
    {
        ScopedReadWriteLock lock(m_connectionLock, ReadWriteLock::Read);
        connections.assign(m_connections.begin(), m_connections.end());
    }
    for (const std::shared_ptr<EventConnection>& connection : connections) removeEventConnection(connection);
}

int ZEQ::sendResponse(Response response) {
    const auto shared = std::make_shared<const Response>(std::move(response));
    std::vector<std::shared_ptr<EventConnection>> connections;
    if (shared->confidential && shared->hasRequester) {
        // Only the asking connection, while it is still registered. The
        // answer to every script request comes this way.
        std::shared_ptr<EventConnection> requester = shared->requester.lock();
        if (!requester) return 0;
        {
            ScopedReadWriteLock lock(m_connectionLock, ReadWriteLock::Read);
            if (!m_connections.count(requester)) return 0;
        }
        connections.push_back(std::move(requester));
    } else {
        ScopedReadWriteLock lock(m_connectionLock, ReadWriteLock::Read);
        if (!shared->confidential) {
            connections.assign(m_connections.begin(), m_connections.end());
        } else {
            for (const std::shared_ptr<EventConnection>& connection : m_connections)
                if (connection->isTrusted()) connections.push_back(connection);
        }
    }
    return deliver(connections, shared);
}

int ZEQ::deliver(const std::vector<std::shared_ptr<EventConnection>>& connections,
                 const std::shared_ptr<const Response>& response) {
    std::vector<std::pair<std::shared_ptr<EventConnection>, bool>> offered;
    offered.reserve(connections.size());
    {
        // Taken by every connection at once: two responses reach any two
        // connections in the same order, whichever threads send them.
        // Nothing is written under the lock.
        ScopedMutex order(m_deliveryOrderMutex);
        for (const std::shared_ptr<EventConnection>& connection : connections)
            if (connection->admits(response->object)) offered.emplace_back(connection, connection->offer(response));
    }
    int accepted = 0;
    for (const auto& entry : offered) {
        const bool written = entry.first->writeQueued();
        if (entry.second && written)
            ++accepted;
        else
            removeEventConnection(entry.first);
    }
    return accepted;
}

bool ZEQ::openLogFile(const std::string& fileName, LogFileMode mode) {
    ScopedMutex lock(m_logFileMutex);
    return replaceLogFile(fileName, mode);
}

bool ZEQ::replaceLogFile(const std::string& fileName, LogFileMode mode) {
    detachLogFile();
    if (fileName.empty()) return true;
    std::shared_ptr<Log::LogFileSink> sink;
    if (mode == New) {
        // Made here, so that a file that exists is refused rather than
        // appended to; the sink then opens what was made.
        const int fd = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            sink = Log::LogFileSink::open(fileName, false, ZokConfiguration::writeEnabledTraceOnly);
        }
    } else {
        sink = Log::LogFileSink::open(fileName, true, ZokConfiguration::writeEnabledTraceOnly);
    }
    if (!sink) {
        Log::error(TRACE_LOG, "Can't open %s for writing", fileName.c_str());
        return false;
    }
    Log::addSink(sink, true);
    m_logFileSink = sink;
    return true;
}

// With the log-file mutex held.
void ZEQ::detachLogFile() {
    if (!m_logFileSink) return;
    Log::removeSink(m_logFileSink);
    m_logFileSink.reset();
}

std::string ZEQ::logFileName() {
    ScopedMutex lock(m_logFileMutex);
    return m_logFileSink ? m_logFileSink->fileName() : std::string();
}

bool ZEQ::clearLogFile() {
    ScopedMutex lock(m_logFileMutex);
    if (!m_logFileSink) return true;
    const std::string name = m_logFileSink->fileName();  // the sink goes first
    return replaceLogFile(name, Emptied);
}

std::string ZEQ::logDirectory() {
    const std::string& configured = base::Configuration::logFile;
    const size_t slash = configured.rfind('/');
    if (slash == std::string::npos) return base::Configuration::dataPath;
    return slash == 0 ? std::string("/") : configured.substr(0, slash);
}

int ZEQ::nextLogFileMark() {
    return ++logFileMarkCount;
}

int ZEQ::logFileMarks() {
    return logFileMarkCount;
}

QuitThread::QuitThread(ZEQ* hub, int32_t timeoutMs)
    : Thread(&base::THREAD_ZEQ_QUIT, std::string()), m_hub(hub), m_timeoutMs(timeoutMs) {}

void QuitThread::setTimeout(int32_t timeoutMs) {
    ScopedMutex lock(m_mutex);
    m_timeoutMs = timeoutMs;
    m_condition.signal();
}

void QuitThread::Run() {
    {
        ScopedMutex lock(m_mutex);
        while (m_timeoutMs != 0) {
            const ZVErr result = m_condition.wait(&m_mutex, base::Time(static_cast<uint64_t>(m_timeoutMs)));
            if (result.code() == ZVErr_TimedOut) break;
        }
    }
    m_hub->shutdown();
}

}  // namespace zeq
}  // namespace quorvex
