#ifndef QUORVEX_BASE_WAKESEQUENCE_H
#define QUORVEX_BASE_WAKESEQUENCE_H

#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdint>

#include "Noncopyable.h"

namespace quorvex {
namespace base {

// The sleeping and waking of a condition variable, on a futex of its own: a
// sequence counter that every wake-up advances. A waiter reads the counter
// while it still holds the lock that guards its condition and sleeps only as
// long as the counter shows that value, so a wake-up that comes between its
// release of the lock and its sleep is seen, never lost. (The C library's
// condition variable can lose a signal, glibc bug 25847, still in 2.36, and
// leave every waiter asleep while the signaller spins inside
// pthread_cond_signal.)
//
// A waiter that wakes may find its condition false: it checks again.
class WakeSequence : private Noncopyable {
public:
    WakeSequence() = default;

    // With the lock held: counts the caller as a waiter and returns the value
    // it sleeps on.
    uint32_t enter() {
        m_waiters.fetch_add(1);
        return m_sequence.load();
    }
    // Undoes enter for a caller that does not sleep after all.
    void leave() { m_waiters.fetch_sub(1); }
    // After enter, with the lock released: sleeps while the counter still
    // shows seen, until the deadline on the monotonic clock (null: none), and
    // ends the caller's count. False when the deadline passed first.
    bool sleep(uint32_t seen, const timespec* deadline);

    // Wake one waiter, or every one. Nothing reads or writes the object
    // after the counter moved, so a waiter that sees it may destroy the
    // object at once.
    void wakeOne() { wake(1); }
    void wakeAll() { wake(0x7FFFFFFF); }

    // Beyond this a time-out counts as none: nobody means one literally, and
    // its deadline could overflow.
    static constexpr std::chrono::hours longestTimeout{24 * 365 * 100};

    // The monotonic deadline timeout from now (a time-out below 0 counts as
    // 0), in storage; null for a time-out beyond longestTimeout.
    template <typename Rep, typename Period>
    static const timespec* deadlineAfter(const std::chrono::duration<Rep, Period>& timeout,
                                         timespec& storage) {
        if (timeout > longestTimeout) return nullptr;
        storage =
            monotonicAfter(timeout > timeout.zero() ? std::chrono::ceil<std::chrono::nanoseconds>(timeout)
                                                    : std::chrono::nanoseconds::zero());
        return &storage;
    }

private:
    static timespec monotonicAfter(std::chrono::nanoseconds timeout);
    void wake(int count);

    // The futex word: advanced by every wake-up that finds a waiter.
    std::atomic<uint32_t> m_sequence{0};
    // Waiters between enter and the end of their sleep; a wake-up that finds
    // none needs no system call. A waiter counts itself under the lock before
    // it reads the counter, and a signaller reads this count after it changed
    // the condition under the same lock, so a signaller that sees no waiter
    // leaves none behind: every later waiter checks the changed condition.
    std::atomic<uint32_t> m_waiters{0};
};

}  // namespace base
}  // namespace quorvex

#endif
