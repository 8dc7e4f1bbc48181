#ifndef QZR_PCQUEUE_H
#define QZR_PCQUEUE_H

#include <atomic>

#include "PCMutex.h"
#include "PTEvent.h"

// A task's event queue: a priority ring and a normal ring of 256 slots,
// counted by m_count and guarded by the recursive lock of the base. Any
// thread puts, finds or deletes; the owning task takes, priority ring
// first, each ring first in, first out.
class PCQueue : public PCMutex {
public:
    static const unsigned int RING_SIZE = 256;

    PCQueue();
    ~PCQueue() override {}
    // Releases every synchronous sender still queued (their puts fail with
    // DEAD_OBJECT), drops the events and destroys both semaphores.
    void Destroy() override;

    int Create();
    // Stores a copy of event; with sync waits until it was handled. 1 when
    // stored (and, with sync, handled); 0 with the queue-full error number,
    // or, with sync, with DEAD_OBJECT when the event was removed unhandled.
    int PutSync(const PTEvent* event, bool sync, bool priority);
    int Put(const PTEvent* event, bool priority);
    // Waits up to ms (0 polls, 0xFFFFFFFF for ever) for the next event. With
    // asyncOnly a synchronous event at the head stays queued and gives 0.
    int GetSync(PTEvent* event, unsigned int ms, bool asyncOnly);
    int Get(PTEvent* event, unsigned int ms);
    // The next event without waiting and without touching m_count.
    int GetSyncQData(PTEvent* event, bool asyncOnly);
    int GetQData(PTEvent* event);
    // Takes the oldest asynchronous event for handler (and of type).
    int Get(PTEvent* event, const PCHandler* handler);
    int Get(PTEvent* event, const PCHandler* handler, unsigned long type);
    // Count the events for handler (and of type); 1 when there are some.
    int Find(const PCHandler* handler, unsigned int* count);
    int Find(const PCHandler* handler, unsigned long type, unsigned int* count);
    // Remove them (at most max for DeleteEx), releasing synchronous senders.
    int Delete(const PCHandler* handler, unsigned int* count);
    int Delete(const PCHandler* handler, unsigned long type, unsigned int* count);
    int DeleteEx(const PCHandler* handler, unsigned long type, unsigned int max, unsigned int* count);
    void Give();
    int Try(unsigned int ms);
    // 1 the normal ring's count, 2 the priority ring's, else both; unlocked.
    int Size(int which);

    // Answers the synchronous sender of an event taken from a queue, if it
    // has one: handled tells its put whether the event ran.
    static void ReleaseSender(const PTEvent& event, bool handled);
    // An event that will never be handled: its sender is answered and its
    // archive freed.
    static void Discard(PTEvent& event);

    PCSemaphore m_count;
    unsigned int m_normalWrite;
    unsigned int m_normalRead;
    std::atomic<int> m_normalCount;
    unsigned int m_priorityWrite;
    unsigned int m_priorityRead;
    std::atomic<int> m_priorityCount;
    PTEvent m_normalRing[RING_SIZE];
    PTEvent m_priorityRing[RING_SIZE];

private:
    struct Ring;
    Ring normal();
    Ring priority();
    // Removes from the ring, in one in-place pass that keeps the order of
    // the rest, up to max events that match; act receives each.
    template <typename Match, typename Act>
    static unsigned int Sweep(Ring ring, Match match, Act act, unsigned int max);
    // Removes the matching events of both rings, priority ring first.
    template <typename Match>
    int RemoveMatching(Match match, unsigned int max, unsigned int* count);
    template <typename Match>
    int CountMatching(Match match, unsigned int* count);
    template <typename Match>
    int TakeMatching(PTEvent* event, Match match);
    // 1 taken, 0 a synchronous head kept back for asyncOnly, -1 both rings
    // empty.
    int TakeHead(PTEvent* event, bool asyncOnly);
};

#endif
