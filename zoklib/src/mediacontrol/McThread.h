#ifndef QUORVEX_MEDIACONTROL_MCTHREAD_H
#define QUORVEX_MEDIACONTROL_MCTHREAD_H

#include <atomic>

#include "ConditionVariable.h"
#include "Mutex.h"
#include "Thread.h"

namespace quorvex {
namespace mediacontrol {

// The base of the player's event and pumping threads: a thread with its
// own condition and mutex (rank 100, named after the thread's
// configuration) and a running flag that its body checks.
class McThread : public base::Thread {
public:
    explicit McThread(base::ThreadConfig& config);
    ~McThread() override;

    // Sets running, starts the thread and returns once it runs.
    virtual void start();
    // Clears running and wakes the thread; does not wait for it (the owner
    // joins it with Wait).
    virtual void stop();

    bool isRunning() const { return m_running.load(std::memory_order_acquire); }

protected:
    base::ConditionVariable m_condition;
    base::Mutex m_mutex;
    std::atomic<bool> m_running{false};
};

}  // namespace mediacontrol
}  // namespace quorvex

#endif
