#include "QuitDeadline.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "IZokLib.h"
#include "Log.h"
#include "ProcessEnd.h"
#include "Time.h"
#include "TraceArea.h"

namespace quorvex {
namespace zeq {
namespace {

// How long the line and the flush may take before the process ends anyway:
// a thread that hangs may hold a lock either needs.
constexpr auto kFarewellWait = std::chrono::seconds(1);

// Process-wide and never destroyed: the guard may end the process while
// static objects go.
struct Guard {
    std::mutex mutex;
    std::condition_variable changed;
    bool armed = false;
    // The monoMS() reading of the deadline.
    uint64_t endMs = 0;
    uint64_t lengthMs = 0;
    std::string waitingFor;
    std::function<void()> flush;
    std::thread thread;
};

Guard& guard() {
    static Guard* slot = new Guard;
    return *slot;
}

std::atomic<bool> ending{false};

// The guard's thread: the process ends once the deadline and its grace
// have passed while armed.
void watch() {
    Guard& state = guard();
    std::unique_lock<std::mutex> lock(state.mutex);
    const uint64_t endMs = state.endMs + QuitDeadline::kGraceMs;
    const uint64_t now = base::Time::monoMS();
    const auto end =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(endMs > now ? endMs - now : 0);
    if (state.changed.wait_until(lock, end, [&] { return !state.armed; })) return;
    const std::string what = state.waitingFor;
    lock.unlock();
    QuitDeadline::expire(what);
}

// The line on standard error and in the log, then the flush. Nothing on the
// way out is waited for longer than kFarewellWait: a thread that hangs may
// hold a lock the log or the flush needs.
void farewell(const std::string& what, uint64_t lengthMs, const std::function<void()>& flush) {
    std::thread([] {
        std::this_thread::sleep_for(kFarewellWait);
        base::endProcessAtOnce(QuitDeadline::kExitStatus);
    }).detach();
    char text[160];
    std::snprintf(text, sizeof text,
                  " did not return within %llu ms; the runtime ends without the rest of its quit",
                  static_cast<unsigned long long>(lengthMs));
    const std::string line = "Quit: " + what + text;
    std::fprintf(stderr, "%s (status %d)\n", line.c_str(), QuitDeadline::kExitStatus);
    std::fflush(stderr);
    base::Log::error(TRACE_ZEQ, "%s (status %d)", line.c_str(), QuitDeadline::kExitStatus);
    if (flush) flush();
    std::fflush(nullptr);
}

}  // namespace

void QuitDeadline::arm() {
    const int32_t lengthMs = ZokConfiguration::quitDeadlineMs;
    if (lengthMs <= 0) return;
    Guard& state = guard();
    std::lock_guard<std::mutex> lock(state.mutex);
    // A disarmed guard's thread was taken and joined by disarm.
    if (state.armed) return;
    state.armed = true;
    state.lengthMs = static_cast<uint64_t>(lengthMs);
    state.endMs = base::Time::monoMS() + state.lengthMs;
    state.waitingFor = "the quit";
    state.thread = std::thread(watch);
}

void QuitDeadline::disarm() {
    Guard& state = guard();
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        state.armed = false;
        state.flush = nullptr;
        thread.swap(state.thread);
    }
    state.changed.notify_all();
    if (thread.joinable()) thread.join();
}

bool QuitDeadline::deadline(base::Deadline* deadline) {
    Guard& state = guard();
    uint64_t leftMs;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        const uint64_t now = base::Time::monoMS();
        if (state.armed) {
            leftMs = state.endMs > now ? state.endMs - now : 0;
        } else if (ZokConfiguration::quitDeadlineMs > 0) {
            leftMs = static_cast<uint64_t>(ZokConfiguration::quitDeadlineMs);
        } else {
            return false;
        }
    }
    // Time(0) counts as passed already.
    *deadline = base::Deadline(base::Time(leftMs));
    return true;
}

void QuitDeadline::waitingFor(const std::string& what) {
    Guard& state = guard();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.waitingFor = what;
}

void QuitDeadline::setFlush(std::function<void()> flush) {
    Guard& state = guard();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.flush = std::move(flush);
}

void QuitDeadline::expire(const std::string& what) {
    if (ending.exchange(true)) {
        for (;;) pause();
    }
    Guard& state = guard();
    std::function<void()> flush;
    uint64_t lengthMs;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        flush = state.flush;
        lengthMs = state.lengthMs ? state.lengthMs : static_cast<uint64_t>(ZokConfiguration::quitDeadlineMs);
    }
    farewell(what, lengthMs, flush);
    base::endProcessAtOnce(kExitStatus);
}

}  // namespace zeq
}  // namespace quorvex
