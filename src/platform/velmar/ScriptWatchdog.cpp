#include "ScriptWatchdog.h"

#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <ctime>

#include "Log.h"
#include "QuorvexJSC.h"
#include "ScriptEngine.h"
#include "TraceArea.h"
#include "VelmarEntry.h"

namespace quorvex {
namespace application {
namespace velmar {

namespace {

double monotonicSeconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The engine asks every interval of processor time while one script runs;
// a longer pause means the script returned and a new one entered (a run
// that was only kept off the processor looks new too, so the limit errs
// on the side of the page).
constexpr double kSameRunGap = 3 * ScriptWatchdog::kInterval;

constexpr uint64_t kMiB = 1024 * 1024;

}  // namespace

ScriptWatchdog::ScriptWatchdog(uint64_t memoryBudget, double timeLimit)
    : m_memoryBudget(memoryBudget), m_timeLimit(timeLimit) {}

ScriptWatchdog::~ScriptWatchdog() {
    uninstall();
}

bool ScriptWatchdog::install(JSContextGroupRef group) {
    uninstall();
    m_lastAsked = -1;
    if (!Quorvex_SetWatchdog(group, kInterval, &ScriptWatchdog::shouldEnd, this)) {
        static bool warned = false;
        if (!warned)
            base::Log::warn(TRACE_UI_ENGINE,
                            "The script engine has no watchdog: a page that never returns "
                            "cannot be ended");
        warned = true;
        return false;
    }
    m_group = group;
    // What the runtime held when its first page started: what pages add is
    // counted from here, and a page that ends (or navigates) cannot move it.
    if (m_baseline == 0) m_baseline = residentBytes();
    return true;
}

void ScriptWatchdog::uninstall() {
    if (!m_group) return;
    Quorvex_SetWatchdog(m_group, 0, nullptr, nullptr);
    m_group = nullptr;
}

uint64_t ScriptWatchdog::residentBytes() {
    std::FILE* file = std::fopen("/proc/self/statm", "re");
    if (!file) return 0;
    unsigned long long size = 0, resident = 0;
    const int read = std::fscanf(file, "%llu %llu", &size, &resident);
    std::fclose(file);
    if (read != 2) return 0;
    return static_cast<uint64_t>(resident) * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

bool ScriptWatchdog::passedBudget() {
    if (m_memoryBudget == 0 || m_baseline == 0) return false;
    const uint64_t resident = residentBytes();
    if (resident <= m_baseline + m_memoryBudget) {
        m_overBudget = false;
        return false;
    }
    if (m_overBudget) return false;
    m_overBudget = true;
    base::Log::error(TRACE_UI_ENGINE,
                     "The page took the runtime from %" PRIu64 " MiB to %" PRIu64
                     " MiB, more than its memory budget of %" PRIu64 " MiB: it is ended",
                     m_baseline / kMiB, resident / kMiB, m_memoryBudget / kMiB);
    return true;
}

void ScriptWatchdog::checkMemory() {
    if (m_ended == None && passedBudget()) m_ended = MemoryBudget;
}

ScriptWatchdog::Reason ScriptWatchdog::takeEnded() {
    const Reason reason = m_ended;
    m_ended = None;
    return reason;
}

std::string ScriptWatchdog::describe(Reason reason) const {
    char text[160];
    switch (reason) {
        case TimeLimit:
            std::snprintf(text, sizeof text, "The page's script ran for more than %g s without returning",
                          m_timeLimit);
            return text;
        case MemoryBudget:
            std::snprintf(text, sizeof text, "The page used more than its memory budget of %" PRIu64 " MiB",
                          m_memoryBudget / kMiB);
            return text;
        default:
            return std::string();
    }
}

bool ScriptWatchdog::shouldEnd(JSContextRef, void* state) {
    return static_cast<ScriptWatchdog*>(state)->shouldEnd();
}

bool ScriptWatchdog::shouldEnd() {
    if (velmarQuitRequested()) return true;
    if (m_ended != None) return true;  // the page is to end: nothing of it goes on
    if (passedBudget()) {
        m_ended = MemoryBudget;
        return true;
    }
    const double now = monotonicSeconds();
    if (m_lastAsked < 0 || now - m_lastAsked > kSameRunGap) m_runStart = now - kInterval;
    m_lastAsked = now;
    if (m_timeLimit > 0 && now - m_runStart >= m_timeLimit) {
        base::Log::error(TRACE_UI_ENGINE,
                         "The page's script ran for more than %g s without returning: it is ended",
                         m_timeLimit);
        m_ended = TimeLimit;
        m_lastAsked = -1;
        return true;
    }
    return false;
}

void ScriptWatchdogTimer::timerFired() {
    m_engine->checkWatchdog();
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex
