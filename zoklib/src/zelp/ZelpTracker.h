#ifndef QUORVEX_ZELP_ZELPTRACKER_H
#define QUORVEX_ZELP_ZELPTRACKER_H

#include <pthread.h>

#include <vector>

#include "ConditionVariable.h"
#include "Mutex.h"
#include "Noncopyable.h"
#include "Time.h"

namespace quorvex {
namespace zelp {

class IZelp;

// The engines that run a transaction at this moment, so that the core
// library can end them all (at shutdown, before a factory reset). Engines
// add themselves when a transaction loop starts and remove themselves on
// every way out; one engine may be listed once per nested loop. Any thread
// may call.
class ZelpTracker : private base::Noncopyable {
public:
    // How long abortAll waits for the aborted engines unless told otherwise.
    static const base::Time kDefaultAbortWait;

    ZelpTracker() = default;
    // Aborts whatever still runs, waiting as abortAll does.
    ~ZelpTracker();

    // False, with nothing listed, while a Block holds: the transaction must
    // not start.
    bool add(IZelp* engine);
    // Removes one listing of the engine; nothing when it is not listed.
    void remove(IZelp* engine);

    // Aborts every listed engine and waits until they have removed
    // themselves, at most the time given. Engines that the calling thread
    // itself runs are aborted but not waited for: they can only leave once
    // the caller returns. True when nothing else is listed any more.
    bool abortAll(const base::Time& maxWait = kDefaultAbortWait);

    // Refuses new transactions for its extent, and aborts and waits for the
    // running ones (abortAll) when it begins: what a reset needs before it
    // clears the state that transactions use.
    class Block : private base::Noncopyable {
    public:
        explicit Block(ZelpTracker& tracker, const base::Time& maxWait = kDefaultAbortWait);
        ~Block();

        // Whether every other transaction had ended in time.
        bool complete() const { return m_complete; }

    private:
        ZelpTracker& m_tracker;
        bool m_complete;
    };

private:
    struct Entry {
        IZelp* engine;
        pthread_t thread;
    };
    // Under the mutex.
    bool othersListed() const;

    base::Mutex m_mutex{MutexRank_ZelpTracker, "ZelpTracker"};
    base::ConditionVariable m_changed;
    std::vector<Entry> m_entries;
    int m_blocks = 0;
};

}  // namespace zelp
}  // namespace quorvex

#endif
