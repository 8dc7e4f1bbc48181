#include "WakeSequence.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace quorvex {
namespace base {
namespace {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free,
              "the futex word is the atomic's own storage");

long futex(std::atomic<uint32_t>& word, int operation, uint32_t value, const timespec* deadline) {
    return syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), operation, value, deadline, nullptr,
                   FUTEX_BITSET_MATCH_ANY);
}

}  // namespace

// The bitset form takes an absolute deadline, on the monotonic clock unless
// told otherwise: a sleep that a signal handler interrupts goes on until the
// same deadline.
bool WakeSequence::sleep(uint32_t seen, const timespec* deadline) {
    const int savedErrno = errno;
    bool woken = true;
    for (;;) {
        if (futex(m_sequence, FUTEX_WAIT_BITSET_PRIVATE, seen, deadline) == 0) break;
        // EAGAIN: the counter had moved already.
        if (errno == EAGAIN) break;
        if (errno == EINTR) continue;
        woken = false;
        break;
    }
    leave();
    errno = savedErrno;
    return woken;
}

void WakeSequence::wake(int count) {
    if (m_waiters.load() == 0) return;
    m_sequence.fetch_add(1);
    const int savedErrno = errno;
    futex(m_sequence, FUTEX_WAKE_PRIVATE, static_cast<uint32_t>(count), nullptr);
    errno = savedErrno;
}

timespec WakeSequence::monotonicAfter(std::chrono::nanoseconds timeout) {
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    const int64_t nanoseconds = timeout.count();
    const int64_t total = deadline.tv_nsec + nanoseconds % 1000000000;
    deadline.tv_sec += static_cast<time_t>(nanoseconds / 1000000000 + total / 1000000000);
    deadline.tv_nsec = static_cast<long>(total % 1000000000);
    return deadline;
}

}  // namespace base
}  // namespace quorvex
