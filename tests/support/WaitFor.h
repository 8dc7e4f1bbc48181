#ifndef QUORVEX_TEST_WAITFOR_H
#define QUORVEX_TEST_WAITFOR_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

namespace quorvex {
namespace test {

// Polls done every 5 ms until it holds (true) or timeoutMs pass (false).
inline bool waitFor(const std::function<bool()>& done, int timeoutMs = 30000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Milliseconds of the steady clock since start.
inline int64_t msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
        .count();
}

}  // namespace test
}  // namespace quorvex

#endif
