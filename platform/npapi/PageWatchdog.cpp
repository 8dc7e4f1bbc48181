#include "PageWatchdog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "QuorvexJSC.h"

namespace npapihost {

namespace {

constexpr uint64_t kMiB = 1024 * 1024;

int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

PageWatchdog::PageWatchdog(int limitMs, uint64_t memoryBudget, std::function<void(const std::string&)> ended)
    : m_limit(limitMs), m_memoryBudget(memoryBudget), m_ended(std::move(ended)) {}

PageWatchdog::~PageWatchdog() {
    uninstall();
}

void PageWatchdog::install(JSContextGroupRef group) {
    m_group = group;
    m_baseline = residentBytes();
    Quorvex_SetWatchdog(group, kInterval, &PageWatchdog::shouldTerminate, this);
    if (!m_watcher.joinable()) m_watcher = std::thread(&PageWatchdog::watch, this);
}

void PageWatchdog::uninstall() {
    if (m_group) Quorvex_SetWatchdog(m_group, 0, nullptr, nullptr);
    m_group = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ending = true;
    }
    m_wake.notify_all();
    if (m_watcher.joinable()) m_watcher.join();
}

bool PageWatchdog::enter() {
    if (m_stopped) return false;
    if (m_depth++ == 0) m_runStart = nowNs();
    return true;
}

void PageWatchdog::leave() {
    if (--m_depth == 0) m_runStart = 0;
}

void PageWatchdog::stop(const std::string& reason) {
    if (m_stopped.exchange(true)) return;
    m_ended(reason);
}

uint64_t PageWatchdog::residentBytes() {
    // Kept open: a process out of descriptors still reads its memory.
    static const int statm = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    char text[128];
    const ssize_t length = statm < 0 ? -1 : pread(statm, text, sizeof text - 1, 0);
    if (length <= 0) return 0;
    text[length] = '\0';
    unsigned long long pages = 0, resident = 0;
    if (std::sscanf(text, "%llu %llu", &pages, &resident) != 2) return 0;
    return resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

bool PageWatchdog::shouldTerminate(JSContextRef, void* watchdog) {
    PageWatchdog* self = static_cast<PageWatchdog*>(watchdog);
    if (!self->check()) return false;
    // The engine asks no more once it ended a script; but a host function
    // whose call into the page was ended (a value's text, a plug-in's call
    // of a page's function) takes that for a failure of its own, and the
    // script that called it runs on. So the engine keeps asking, and ends
    // that too.
    Quorvex_SetWatchdog(self->m_group, kInterval, &PageWatchdog::shouldTerminate, self);
    return true;
}

bool PageWatchdog::check() {
    if (m_stopped) return true;
    const int64_t start = m_runStart;
    if (start != 0 && nowNs() - start >= std::chrono::nanoseconds(m_limit).count())
        stop("a script ran longer than " + std::to_string(m_limit.count()) + " ms and was stopped");
    const uint64_t resident = m_memoryBudget && m_baseline ? residentBytes() : 0;
    if (resident > m_baseline + m_memoryBudget) {
        char reason[160];
        std::snprintf(reason, sizeof reason,
                      "the page took the host from %" PRIu64 " MiB to %" PRIu64
                      " MiB, more than its memory budget of %" PRIu64 " MiB, and was stopped",
                      m_baseline / kMiB, resident / kMiB, m_memoryBudget / kMiB);
        stop(reason);
    }
    return m_stopped;
}

void PageWatchdog::watch() {
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (m_wake.wait_for(lock, std::chrono::milliseconds(kWatchMs), [this] { return m_ending; }))
                return;
        }
        check();
        // One step of script that no check interrupts (a built-in filling a
        // gigabyte) must not take the device: the host ends first.
        const uint64_t resident = m_memoryBudget && m_baseline ? residentBytes() : 0;
        if (resident <= m_baseline + 2 * m_memoryBudget) continue;
        std::fprintf(stderr,
                     "nphost: the page took the host from %" PRIu64 " MiB to %" PRIu64
                     " MiB in one step of script, past twice its memory budget of %" PRIu64
                     " MiB: the host ends (status %d)\n",
                     m_baseline / kMiB, resident / kMiB, m_memoryBudget / kMiB, kOverMemoryExitStatus);
        std::fflush(nullptr);
        std::_Exit(kOverMemoryExitStatus);
    }
}

}  // namespace npapihost
