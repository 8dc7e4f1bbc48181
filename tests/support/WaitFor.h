#ifndef QUORVEX_TEST_WAITFOR_H
#define QUORVEX_TEST_WAITFOR_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>

namespace quorvex {
namespace test {

// The bound of a wait for something that must happen: only a hang runs it
// out, even on a loaded two-core machine under the sanitizers.
constexpr int kHangMs = 60000;

// Polls done every 5 ms until it holds (true) or timeoutMs pass (false).
inline bool waitFor(const std::function<bool()>& done, int timeoutMs = kHangMs) {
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

// Waits at most seconds for the future and returns its value; a future never
// made ready (the thread that should answer is stuck) ends the test program
// with a message naming what was waited for, instead of holding the run
// until its time-out.
template <typename Future>
auto getWithin(Future&& future, int seconds, const char* what) -> decltype(future.get()) {
    if (future.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) {
        std::fprintf(stderr, "%s: no answer within %d s\n", what, seconds);
        std::fflush(stderr);
        std::abort();
    }
    return future.get();
}

// Ends the test program with a message when its scope outlives seconds: for
// code under test that may never return (a decoder stuck on a crafted file),
// so that a hang fails at once instead of holding the run until its time-out.
class Deadline {
public:
    Deadline(int seconds, std::string what)
        : m_what(std::move(what)), m_watch([this, seconds] {
              std::unique_lock<std::mutex> lock(m_mutex);
              if (m_arrived.wait_for(lock, std::chrono::seconds(seconds), [this] { return m_done; })) return;
              std::fprintf(stderr, "%s: still running after %d s\n", m_what.c_str(), seconds);
              std::fflush(stderr);
              std::abort();
          }) {}
    ~Deadline() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_done = true;
        }
        m_arrived.notify_all();
        m_watch.join();
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

private:
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    bool m_done = false;
    const std::string m_what;
    std::thread m_watch;
};

}  // namespace test
}  // namespace quorvex

#endif
