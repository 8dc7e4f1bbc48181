#include "Deadline.h"

#include <chrono>

#include "WakeSequence.h"

namespace quorvex {
namespace base {
namespace {

std::chrono::nanoseconds sinceEpoch(const timespec& at) {
    return std::chrono::seconds(at.tv_sec) + std::chrono::nanoseconds(at.tv_nsec);
}

std::chrono::nanoseconds monotonicNow() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return sinceEpoch(now);
}

}  // namespace

Deadline::Deadline(const Time& timeout)
    : m_timeout(timeout),
      m_limited(WakeSequence::deadlineAfter(std::chrono::duration<uint64_t, std::milli>(timeout.ms()),
                                            m_instant)) {}

bool Deadline::passed() const {
    return m_limited && monotonicNow() >= sinceEpoch(m_instant);
}

}  // namespace base
}  // namespace quorvex
