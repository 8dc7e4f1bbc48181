#include "LogSink.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <set>
#include <vector>

#include "ConditionVariable.h"
#include "Mutex.h"
#include "ReadWriteLock.h"
#include "Thread.h"

namespace quorvex {
namespace base {
namespace {

typedef std::vector<std::weak_ptr<LogSink>> SinkList;

// One set of sinks. Deliveries read a snapshot of the set, taken under the
// read lock in one step (a shared pointer copy), so no registry lock is held
// while sinks run; every change publishes a new snapshot.
struct SinkSet {
    std::set<std::weak_ptr<LogSink>, std::owner_less<std::weak_ptr<LogSink>>> members;
    std::shared_ptr<const SinkList> snapshot = std::make_shared<SinkList>();

    void publish() { snapshot = std::make_shared<SinkList>(members.begin(), members.end()); }
};

struct SinkRegistry {
    ReadWriteLock lock{MutexRank_LogSinks, "LogSinks"};
    SinkSet queued;
    SinkSet direct;

    SinkSet& set(bool queuedSet) { return queuedSet ? queued : direct; }
};

// Never destroyed: threads may log while the process exits.
SinkRegistry& registry() {
    static SinkRegistry* instance = new SinkRegistry;
    return *instance;
}

// Calls every live sink of the set, to the end of the set: a stop never
// costs a sink a record.
void walk(const Log::Message& message, bool queuedSet) {
    SinkRegistry& sinks = registry();
    std::shared_ptr<const SinkList> snapshot;
    {
        ScopedReadWriteLock read(sinks.lock, ReadWriteLock::Read);
        snapshot = sinks.set(queuedSet).snapshot;
    }
    bool expired = false;
    for (const std::weak_ptr<LogSink>& entry : *snapshot) {
        if (std::shared_ptr<LogSink> sink = entry.lock())
            sink->receive(message);
        else
            expired = true;
    }
    if (!expired) return;
    ScopedReadWriteLock write(sinks.lock, ReadWriteLock::Write);
    SinkSet& set = sinks.set(queuedSet);
    bool removed = false;
    for (auto it = set.members.begin(); it != set.members.end();) {
        if (it->expired()) {
            it = set.members.erase(it);
            removed = true;
        } else {
            ++it;
        }
    }
    if (removed) set.publish();
}

// The thread that delivers to the queued sinks, with its level filter and
// its bounded queue. An orderly stop delivers what is queued at that moment
// (at most the queue's bound) before the thread ends.
class MessageSender : public Thread {
public:
    static const size_t queueBound = 10000;

    explicit MessageSender(int level) : Thread(&THREAD_MESSAGE_SENDER, std::string()), m_level(level) {}
    ~MessageSender() override {
        requestStop();
        Wait(Time(0));
    }

    // From now on no record is taken in; the thread ends once the queue is
    // delivered.
    void requestStop() {
        ScopedMutex lock(m_mutex);
        m_stop = true;
        m_condition.signal();
    }

    void setLevel(int level) { m_level = level; }

    // Queues a copy of a record that passes the filter. False when the
    // sender is stopping and takes nothing more: the caller delivers the
    // record itself, so that no record falls between sender and caller.
    bool offer(const Log::Message& message) {
        ScopedMutex lock(m_mutex);
        if (m_stop) return false;
        if (!message.type.empty() || message.level >= m_level) {
            if (m_queue.size() > queueBound) dropOne();
            m_queue.push_back(message);
            if (isLowLevel(message)) ++m_lowLevelCount;
            m_condition.signal();
        }
        return true;
    }

    void Run() override {
        std::deque<Log::Message> batch;
        for (;;) {
            {
                ScopedMutex lock(m_mutex);
                while (m_queue.empty() && !m_stop) m_condition.wait(&m_mutex, Time(0));
                if (m_queue.empty()) return;
                batch.swap(m_queue);
                m_lowLevelCount = 0;
            }
            for (const Log::Message& message : batch) walk(message, true);
            batch.clear();
        }
    }

private:
    static bool isLowLevel(const Log::Message& message) { return message.level <= Log::Debug; }

    // A full queue gives up its oldest debug, trace or console record, so
    // that warnings and errors survive a burst of trace output; failing
    // that, its oldest record.
    void dropOne() {
        auto victim = m_queue.begin();
        if (m_lowLevelCount > 0) {
            while (!isLowLevel(*victim)) ++victim;
            --m_lowLevelCount;
        }
        m_queue.erase(victim);
    }

    Mutex m_mutex{MutexRank_MessageSenderThread, "MessageSenderThread"};
    ConditionVariable m_condition;
    std::deque<Log::Message> m_queue;
    size_t m_lowLevelCount = 0;
    std::atomic<int> m_level;
    // This sender's own stop, under its mutex: a stopped sender destroyed
    // late must not stop the one started after it.
    bool m_stop = false;
};

struct SenderSlot {
    std::mutex startMutex;
    Mutex mutex{MutexRank_MessageSender, "MessageSender"};
    std::shared_ptr<MessageSender> current;
    // Set from a stop until the next start; read without the lock.
    std::atomic<bool> stopped{false};
    // The level the next sender starts with: a level set while none runs is
    // kept for it.
    int level = Log::Info;
};

SenderSlot& senderSlot() {
    static SenderSlot* instance = new SenderSlot;
    return *instance;
}

// Warnings and errors that no sink would receive while a start holds them
// (it has no sink yet: a refused key or provisioning file is found before
// the log is set up) are kept, a few, until the start releases them to the
// sinks it has set up by then.
struct EarlyRecords {
    static const size_t bound = 32;

    std::mutex mutex;
    bool holding = false;
    std::vector<Log::Message> kept;
    size_t dropped = 0;
};

EarlyRecords& earlyRecords() {
    static EarlyRecords* instance = new EarlyRecords;
    return *instance;
}

bool hasSinks() {
    SinkRegistry& sinks = registry();
    ScopedReadWriteLock read(sinks.lock, ReadWriteLock::Read);
    return !sinks.queued.members.empty() || !sinks.direct.members.empty();
}

bool keepEarly(const Log::Message& message) {
    EarlyRecords& early = earlyRecords();
    std::lock_guard<std::mutex> lock(early.mutex);
    if (!early.holding || message.level < Log::Warn || hasSinks()) return false;
    if (early.kept.size() < EarlyRecords::bound)
        early.kept.push_back(message);
    else
        ++early.dropped;
    return true;
}

}  // namespace

void Log::addSink(const std::shared_ptr<LogSink>& sink, bool queued) {
    SinkRegistry& sinks = registry();
    ScopedReadWriteLock write(sinks.lock, ReadWriteLock::Write);
    SinkSet& set = sinks.set(queued);
    if (set.members.insert(sink).second) set.publish();
}

void Log::holdEarlyRecords() {
    if (hasSinks()) return;
    EarlyRecords& early = earlyRecords();
    std::lock_guard<std::mutex> lock(early.mutex);
    early.holding = true;
}

void Log::releaseEarlyRecords() {
    std::vector<Message> kept;
    size_t dropped = 0;
    {
        EarlyRecords& early = earlyRecords();
        std::lock_guard<std::mutex> lock(early.mutex);
        early.holding = false;
        kept.swap(early.kept);
        dropped = early.dropped;
        early.dropped = 0;
    }
    for (const Message& message : kept) dispatch(message);
    if (dropped) warn(TRACE_LOG, "%zu more records from before the log was set up were dropped", dropped);
}

void Log::removeSink(const std::shared_ptr<LogSink>& sink) {
    SinkRegistry& sinks = registry();
    ScopedReadWriteLock write(sinks.lock, ReadWriteLock::Write);
    const std::weak_ptr<LogSink> entry = sink;
    if (sinks.queued.members.erase(entry))
        sinks.queued.publish();
    else if (sinks.direct.members.erase(entry))
        sinks.direct.publish();
}

void Log::deliver(const Message& message, bool queued) {
    walk(message, queued);
}

void Log::dispatch(const Message& message) {
    if (keepEarly(message)) return;
    SenderSlot& slot = senderSlot();
    std::shared_ptr<MessageSender> sender;
    if (!slot.stopped) {
        ScopedMutex lock(slot.mutex);
        sender = slot.current;
    }
    if (!sender || !sender->offer(message)) deliver(message, true);
    deliver(message, false);
}

void Log::startMessageSender() {
    SenderSlot& slot = senderSlot();
    // Starts and stops are serialised by a lock of their own, so two starts
    // never make two senders. The slot's lock is not held across the thread
    // start: every log call takes it, and the start takes the thread
    // configuration lock, under which thread listings log.
    std::lock_guard<std::mutex> starting(slot.startMutex);
    {
        ScopedMutex lock(slot.mutex);
        if (slot.current) return;
    }
    auto sender = std::make_shared<MessageSender>(Log::Info);
    sender->Start();
    ScopedMutex lock(slot.mutex);
    sender->setLevel(slot.level);
    slot.current = sender;
    slot.stopped = false;
}

void Log::stopMessageSender() {
    SenderSlot& slot = senderSlot();
    std::shared_ptr<MessageSender> sender;
    {
        std::lock_guard<std::mutex> starting(slot.startMutex);
        ScopedMutex lock(slot.mutex);
        sender.swap(slot.current);
        if (sender) slot.stopped = true;
    }
    if (!sender) return;
    sender->requestStop();
    sender->Wait(Time(0));
}

void Log::setMessageSenderLevel(int level) {
    SenderSlot& slot = senderSlot();
    ScopedMutex lock(slot.mutex);
    slot.level = level;
    if (slot.current) slot.current->setLevel(level);
}

}  // namespace base
}  // namespace quorvex
