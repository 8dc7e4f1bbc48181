#ifndef QZR_PCTIMERLIST_H
#define QZR_PCTIMERLIST_H

class PCHandler;

// One timer of the alarm manager. Times are PCTime::Tick milliseconds;
// differences are taken signed, so the tick may wrap.
struct PTTimerData {
    static const unsigned int INFINITE_INTERVAL = 0xFFFFFFFFu;

    unsigned int id;             // 0 means none
    unsigned long start;         // tick at which the timer was last queued
    unsigned int interval;       // ms between firings; INFINITE_INTERVAL never fires
    unsigned int progressCount;  // firings so far
    unsigned int baseCount;      // firings wanted
    PCHandler* handler;          // the alarm the events go to
    char creatorName[32];        // "t-<tid>:<thread name>"

    // interval - (now - start): how long until the timer is due.
    long Remaining(unsigned long now) const;
};

// A list node; it and its record are allocated and freed together.
struct PTTimerNode {
    PTTimerData* data;
    PTTimerNode* next;
    PTTimerData record;
};

// A singly linked list of timers (the manager's inactive ones).
class PCTimerList {
public:
    PCTimerList() : m_first(nullptr), m_last(nullptr), m_count(0) {}
    void AddAtBeg(PTTimerNode* node);
    int FindId(unsigned int id) const;
    // Unlinks the first node with the id; null when none.
    PTTimerNode* FindAndRemove(unsigned int id);
    // Unlinks node, whose predecessor is previous (null for the first).
    void Remove(PTTimerNode* previous, PTTimerNode* node);
    // Frees every node and its record.
    void DeleteAll();
    void PrintTimer(unsigned long now) const;

    PTTimerNode* m_first;
    PTTimerNode* m_last;
    int m_count;
};

// The active timers in expiry order.
class PCOrderedTimerList : public PCTimerList {
public:
    // Before the first node due strictly later; after those due at the same
    // time (first armed, first fired).
    void AddOrdered(PTTimerNode* node);
    // Sends the alarm event of each due node from the front, at most maximum
    // of them, taking the sent ones out into nodes; their count. A node
    // whose task's queue is full stays due, its progress unchanged, and is
    // counted in deferred.
    unsigned int FireTimers(PTTimerNode** nodes, unsigned int maximum, unsigned long now,
                            unsigned int* deferred = nullptr);
};

#endif
