#ifndef NPAPI_PAGEWATCHDOG_H
#define NPAPI_PAGEWATCHDOG_H

#include <JavaScriptCore/JavaScript.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace npapihost {

// Ends a page that must not go on, as a browser ends a slow script or a
// page that takes the device's memory:
// - a script that holds the page's thread longer than the page's limit,
//   counted from the host's entry into it (a document's script, a timer, a
//   plug-in's call into the page) to its return, waiting in a plug-in's
//   call included;
// - a page once the process holds more than its memory budget above what
//   it held when the page opened; past twice the budget (one step of script
//   that nothing interrupts) the process ends at once, with
//   kOverMemoryExitStatus.
// A page that ends runs no script from then on: the host asks enter()
// before every entry into it. The engine asks the watchdog after every
// kInterval of processor time a script runs, and a thread of its own looks
// every kWatchMs of wall time (a script waiting in a plug-in's call uses no
// processor), so that the page ends within a fraction of a second of its
// limit. The page's thread (the plug-in thread) calls install, enter and
// leave; stopped and reason may be asked from any thread.
class PageWatchdog {
public:
    static constexpr double kInterval = 0.02;
    static constexpr int kWatchMs = 20;
    static constexpr int kOverMemoryExitStatus = 125;

    // limitMs for one entry; memoryBudget in bytes (0: none). ended gets
    // the reason once, on whichever thread found it.
    PageWatchdog(int limitMs, uint64_t memoryBudget, std::function<void(const std::string&)> ended);
    ~PageWatchdog();
    PageWatchdog(const PageWatchdog&) = delete;
    PageWatchdog& operator=(const PageWatchdog&) = delete;

    // Asks the group's engine to consult the watchdog and starts watching;
    // the memory held now is what the page's budget is counted from. Once.
    void install(JSContextGroupRef group);
    // Takes it off the engine and stops watching (at the page's close).
    void uninstall();

    // Around every entry of the host into the page's script: false (and
    // nothing to leave) once the page has ended.
    bool enter();
    void leave();
    // An entry and its leave, for a scope.
    class Run {
    public:
        explicit Run(PageWatchdog& watchdog) : m_watchdog(watchdog), m_entered(watchdog.enter()) {}
        ~Run() {
            if (m_entered) m_watchdog.leave();
        }
        Run(const Run&) = delete;
        Run& operator=(const Run&) = delete;
        explicit operator bool() const { return m_entered; }

    private:
        PageWatchdog& m_watchdog;
        const bool m_entered;
    };

    // Ends the page with that reason (the first reason stays).
    void stop(const std::string& reason);
    // Ends the page's script for its close: what runs stops, nothing runs
    // again, and the page keeps its result.
    void close() { m_stopped = true; }
    bool stopped() const { return m_stopped.load(); }

    // The process's resident bytes; 0 when unknown.
    static uint64_t residentBytes();

private:
    static bool shouldTerminate(JSContextRef, void* watchdog);
    // Whether the page is to end now: its run too long, its memory too much.
    bool check();
    void watch();

    const std::chrono::milliseconds m_limit;
    const uint64_t m_memoryBudget;
    std::function<void(const std::string&)> m_ended;
    JSContextGroupRef m_group = nullptr;
    uint64_t m_baseline = 0;
    // Plug-in thread only.
    int m_depth = 0;
    // When the outermost entry began (steady clock, ns); 0 out of script.
    std::atomic<int64_t> m_runStart{0};
    std::atomic<bool> m_stopped{false};
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_ending = false;
    std::thread m_watcher;
};

}  // namespace npapihost

#endif
