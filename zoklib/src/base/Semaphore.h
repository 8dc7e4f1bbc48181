#ifndef QUORVEX_BASE_SEMAPHORE_H
#define QUORVEX_BASE_SEMAPHORE_H

#include <cstdint>

#include "ConditionVariable.h"
#include "Mutex.h"

namespace quorvex {
namespace base {

// A counting semaphore.
class Semaphore : private Noncopyable {
public:
    explicit Semaphore(int initial);
    virtual ~Semaphore() = default;

    // Adds a unit and wakes one waiter.
    void post();
    // Takes a unit, waiting as long as none is available.
    void wait();
    // Takes a unit if one is available, without waiting.
    bool tryWait();
    // Takes a unit, waiting at most timeoutMs in all (0: without limit);
    // false when none came.
    bool timedWait(uint32_t timeoutMs);
    void reset();

private:
    Mutex m_mutex{MutexRank_Semaphore, "Semaphore"};
    ConditionVariable m_condition;
    int m_count;
};

}  // namespace base
}  // namespace quorvex

#endif
