#include "PCQueue.h"

#include <cstring>
#include <initializer_list>

#include "PCError.h"
#include "PCErrorNumber.h"

const unsigned int PCQueue::RING_SIZE;

namespace {

// The semaphore of one synchronous put, on the sender's stack: the consumer
// tells it whether the event ran before giving it.
class PCSyncReply : public PCSemaphore {
public:
    bool handled = false;
};

const unsigned int kUnlimited = ~0u;

}  // namespace

struct PCQueue::Ring {
    unsigned int& write;
    unsigned int& read;
    std::atomic<int>& count;
    PTEvent* slots;
};

PCQueue::Ring PCQueue::normal() {
    return Ring{m_normalWrite, m_normalRead, m_normalCount, m_normalRing};
}

PCQueue::Ring PCQueue::priority() {
    return Ring{m_priorityWrite, m_priorityRead, m_priorityCount, m_priorityRing};
}

PCQueue::PCQueue()
    : m_normalWrite(0),
      m_normalRead(0),
      m_normalCount(0),
      m_priorityWrite(0),
      m_priorityRead(0),
      m_priorityCount(0) {
    std::memset(static_cast<void*>(m_normalRing), 0, sizeof m_normalRing);
    std::memset(static_cast<void*>(m_priorityRing), 0, sizeof m_priorityRing);
}

int PCQueue::Create() {
    if (!PCMutex::Create()) return 0;
    if (!m_count.Create(0)) {
        m_sem.Destroy();
        return 0;
    }
    m_normalWrite = m_normalRead = m_priorityWrite = m_priorityRead = 0;
    m_normalCount = 0;
    m_priorityCount = 0;
    return 1;
}

void PCQueue::Destroy() {
    if (!m_sem.m_pRecord) return;
    Lock();
    RemoveMatching([](const PTEvent&) { return true; }, kUnlimited, nullptr);
    m_count.Destroy();
    m_owner.store(0, std::memory_order_relaxed);
    m_depth = 0;
    m_sem.Destroy();
}

void PCQueue::ReleaseSender(const PTEvent& event, bool handled) {
    if (!event.syncSemaphore) return;
    PCSyncReply* reply = static_cast<PCSyncReply*>(event.syncSemaphore);
    reply->handled = handled;
    reply->Give();
}

void PCQueue::Discard(PTEvent& event) {
    ReleaseSender(event, false);
    event.FreeArchive();
}

int PCQueue::PutSync(const PTEvent* event, bool sync, bool priorityRing) {
    PTEvent copy = *event;
    PCSyncReply reply;
    copy.syncSemaphore = nullptr;
    if (sync) {
        if (!reply.Create(0)) return 0;
        copy.syncSemaphore = &reply;
    }
    Lock();
    Ring ring = priorityRing ? priority() : normal();
    if (ring.count.load(std::memory_order_relaxed) >= static_cast<int>(RING_SIZE)) {
        Unlock();
        reply.Destroy();
        PCError::Set(
            priorityRing ? PCErrorNumber::ERROR_PRIORITY_QUEUE_FULL : PCErrorNumber::ERROR_NORMAL_QUEUE_FULL,
            0);
        return 0;
    }
    ring.slots[ring.write] = copy;
    ring.write = (ring.write + 1) % RING_SIZE;
    ring.count.fetch_add(1, std::memory_order_relaxed);
    m_count.Give();
    Unlock();
    if (!sync) return 1;
    reply.Take();
    reply.Destroy();
    if (reply.handled) return 1;
    PCError::Set(PCErrorNumber::DEAD_OBJECT, 0);
    return 0;
}

int PCQueue::Put(const PTEvent* event, bool priorityRing) {
    return PutSync(event, false, priorityRing);
}

int PCQueue::GetSync(PTEvent* event, unsigned int ms, bool asyncOnly) {
    for (;;) {
        if (!m_count.Try(ms)) return 0;
        Lock();
        const int result = TakeHead(event, asyncOnly);
        if (result == 1) {
            Unlock();
            return 1;
        }
        if (result == 0) {  // a synchronous event at the head stays
            m_count.Give();
            Unlock();
            return 0;
        }
        Unlock();  // a removal left the count ahead: wait again
    }
}

int PCQueue::Get(PTEvent* event, unsigned int ms) {
    return GetSync(event, ms, true);
}

int PCQueue::GetSyncQData(PTEvent* event, bool asyncOnly) {
    return TakeHead(event, asyncOnly) == 1 ? 1 : 0;
}

int PCQueue::TakeHead(PTEvent* event, bool asyncOnly) {
    PCMutexLock hold(*this);
    Ring ring = m_priorityCount.load(std::memory_order_relaxed) > 0 ? priority() : normal();
    if (ring.count.load(std::memory_order_relaxed) == 0) return -1;
    const PTEvent& head = ring.slots[ring.read];
    if (asyncOnly && head.syncSemaphore) return 0;
    *event = head;
    ring.read = (ring.read + 1) % RING_SIZE;
    ring.count.fetch_sub(1, std::memory_order_relaxed);
    return 1;
}

int PCQueue::GetQData(PTEvent* event) {
    return GetSyncQData(event, true);
}

template <typename Match, typename Act>
unsigned int PCQueue::Sweep(Ring ring, Match match, Act act, unsigned int max) {
    unsigned int taken = 0;
    const int queued = ring.count.load(std::memory_order_relaxed);
    for (int i = 0; i < queued; ++i) {
        PTEvent event = ring.slots[ring.read];
        ring.read = (ring.read + 1) % RING_SIZE;
        if (taken < max && match(event)) {
            ++taken;
            act(event);
            continue;
        }
        ring.slots[ring.write] = event;
        ring.write = (ring.write + 1) % RING_SIZE;
    }
    ring.count.fetch_sub(static_cast<int>(taken), std::memory_order_relaxed);
    return taken;
}

template <typename Match>
int PCQueue::TakeMatching(PTEvent* out, Match match) {
    auto wanted = [&](const PTEvent& event) { return !event.syncSemaphore && match(event); };
    auto keep = [&](const PTEvent& event) { *out = event; };
    if (!m_sem.m_pRecord) return 0;
    PCMutexLock hold(*this);
    if (Sweep(priority(), wanted, keep, 1) == 0 && Sweep(normal(), wanted, keep, 1) == 0) return 0;
    m_count.Try(0);
    return 1;
}

template <typename Match>
int PCQueue::RemoveMatching(Match match, unsigned int max, unsigned int* count) {
    auto discard = [](PTEvent& event) { Discard(event); };
    if (count) *count = 0;
    if (!m_sem.m_pRecord) return 0;  // a queue destroyed already holds nothing
    PCMutexLock hold(*this);
    unsigned int removed = Sweep(priority(), match, discard, max);
    removed += Sweep(normal(), match, discard, max - removed);
    // A count a consumer took already is simply lost: its GetSync finds
    // both rings empty and waits again.
    for (unsigned int i = 0; i < removed; ++i) m_count.Try(0);
    if (count) *count = removed;
    return removed ? 1 : 0;
}

template <typename Match>
int PCQueue::CountMatching(Match match, unsigned int* count) {
    if (count) *count = 0;
    if (!m_sem.m_pRecord) return 0;
    PCMutexLock hold(*this);
    unsigned int found = 0;
    for (Ring ring : {priority(), normal()}) {
        const int queued = ring.count.load(std::memory_order_relaxed);
        for (int i = 0; i < queued; ++i)
            if (match(ring.slots[(ring.read + static_cast<unsigned int>(i)) % RING_SIZE])) ++found;
    }
    if (count) *count = found;
    return found ? 1 : 0;
}

int PCQueue::Get(PTEvent* event, const PCHandler* handler) {
    return TakeMatching(event, [&](const PTEvent& e) { return e.handler == handler; });
}

int PCQueue::Get(PTEvent* event, const PCHandler* handler, unsigned long type) {
    return TakeMatching(event, [&](const PTEvent& e) { return e.handler == handler && e.type == type; });
}

int PCQueue::Find(const PCHandler* handler, unsigned int* count) {
    return CountMatching([&](const PTEvent& e) { return e.handler == handler; }, count);
}

int PCQueue::Find(const PCHandler* handler, unsigned long type, unsigned int* count) {
    return CountMatching([&](const PTEvent& e) { return e.handler == handler && e.type == type; }, count);
}

int PCQueue::Delete(const PCHandler* handler, unsigned int* count) {
    return RemoveMatching([&](const PTEvent& e) { return e.handler == handler; }, kUnlimited, count);
}

int PCQueue::Delete(const PCHandler* handler, unsigned long type, unsigned int* count) {
    return RemoveMatching([&](const PTEvent& e) { return e.handler == handler && e.type == type; },
                          kUnlimited, count);
}

int PCQueue::DeleteEx(const PCHandler* handler, unsigned long type, unsigned int max, unsigned int* count) {
    return RemoveMatching([&](const PTEvent& e) { return e.handler == handler && e.type == type; }, max,
                          count);
}

void PCQueue::Give() {
    m_count.Give();
}

int PCQueue::Try(unsigned int ms) {
    return m_count.Try(ms);
}

int PCQueue::Size(int which) {
    const int normalCount = m_normalCount.load(std::memory_order_relaxed);
    const int priorityCount = m_priorityCount.load(std::memory_order_relaxed);
    if (which == 1) return normalCount;
    if (which == 2) return priorityCount;
    return normalCount + priorityCount;
}
