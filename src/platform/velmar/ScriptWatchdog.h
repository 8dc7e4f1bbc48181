#ifndef QUORVEX_VELMAR_SCRIPTWATCHDOG_H
#define QUORVEX_VELMAR_SCRIPTWATCHDOG_H

#include <JavaScriptCore/JavaScript.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "PlatformIntegration.h"

namespace quorvex {
namespace application {
namespace velmar {

class ScriptEngine;

// Ends script that must not go on: every script once the application is
// asked to quit (a page that never returns would hold the UI loop, and so
// the quit, for ever), a script that runs longer than the time limit
// without returning, and the page once the process holds more than its
// memory budget above what it held when the first page started (one page
// must not take the whole device). The engine asks
// after every interval of processor time a script runs; the UI loop checks
// the memory between scripts too (a page may allocate in many short steps).
// The time a script waits in a synchronous fetch is part of its run: it
// uses no processor, and a page that fetches from a server that never
// answers, one fetch after another, must end as one that loops does.
// Everything here runs on the UI thread.
class ScriptWatchdog {
public:
    // Why a script was ended.
    enum Reason { None = 0, Quit, TimeLimit, MemoryBudget };

    // The engine's question interval, in seconds of processor time: short,
    // since a page can take memory at a gigabyte a second or more between
    // two questions (each reads the memory figure, a few microseconds).
    static constexpr double kInterval = 0.02;
    // The last resort: one step of script that no check can interrupt (a
    // built-in flattening or converting a string of a gigabyte) and that
    // takes the runtime past twice its budget ends the process, with this
    // status, before it takes the device. Looked at this often.
    static constexpr int kOverMemoryExitStatus = 125;
    static constexpr int kCeilingIntervalMs = 20;

    // memoryBudget in bytes that pages may add, timeLimit in seconds; 0
    // turns either off.
    ScriptWatchdog(uint64_t memoryBudget, double timeLimit);
    ~ScriptWatchdog();

    // Asks the group's engine to consult this watchdog; false when the
    // engine has no watchdog (a warning says so once). uninstall takes it off.
    bool install(JSContextGroupRef group);
    void uninstall();

    // Between scripts: notes a memory budget passed (once, until the
    // memory is back under it).
    void checkMemory();
    // The engine checks only between steps of script, and one call of a
    // built-in can allocate and fill a gigabyte in a single step: before
    // the page runs, every script-visible way to make one large block (the
    // array buffer and typed array constructors, a buffer's resize and
    // transfer) asks allowsAllocation first, and the page's WebAssembly,
    // whose memories no check can see, is taken away. False when the
    // guards could not be set up.
    bool guardAllocations(JSContextRef ctx);
    // Whether a block of `bytes` keeps the page within its budget; when it
    // does not, the page is to end for its memory (said once) and the
    // allocation is refused.
    bool allowsAllocation(uint64_t bytes);
    // The reason the page must end (TimeLimit or MemoryBudget) since the
    // last call, or None; a quit is not a page fault and is never returned.
    Reason takeEnded();
    // The error page's description of the reason.
    std::string describe(Reason reason) const;

    // The watchdog of the script that runs on the calling thread, or null
    // (another thread, or no page): a wait that script makes for a
    // synchronous fetch is part of its run.
    static ScriptWatchdog* ofThisThread();
    // Before such a wait: false when the script is to end (a quit, or its
    // page ended), so it waits for nothing; else true, with the point of
    // the monotonic clock (in seconds) at which the run passes the time
    // limit, infinite without one. The run goes on through the wait.
    bool mayWait(double& deadline);
    // After the wait; reachedLimit when the wait ended at the deadline: the
    // page is then ended for its time, as a script that loops is.
    void waited(bool reachedLimit);
    // The UI loop is between scripts: what the page runs next is a run of
    // its own, however soon it comes.
    void betweenScripts() { m_lastAsked = -1; }
    static double now();

    uint64_t memoryBudget() const { return m_memoryBudget; }
    // The bytes the process holds in memory (its resident set); 0 when
    // unknown.
    static uint64_t residentBytes();

private:
    static bool shouldEnd(JSContextRef ctx, void* state);
    static JSValueRef allowsAllocation(JSContextRef ctx, JSObjectRef function, JSObjectRef self, size_t count,
                                       const JSValueRef arguments[], JSValueRef* exception);
    bool shouldEnd();
    // The run that is asked about at now: a new one after a pause.
    void noteRun(double now);
    // Notes the time limit passed: the page is to end.
    void endForTime();
    // True once when over the budget; again only after it was under.
    bool passedBudget();

    // The ceiling's own thread, from the first install on.
    void watchCeiling();

    const uint64_t m_memoryBudget;
    const double m_timeLimit;
    // The resident bytes at the first install; 0 before it.
    uint64_t m_baseline = 0;
    JSContextGroupRef m_group = nullptr;
    Reason m_ended = None;
    bool m_overBudget = false;
    // The run the engine asks about: when it was first asked, and when last.
    double m_runStart = 0;
    double m_lastAsked = -1;
    std::mutex m_ceilingMutex;
    std::condition_variable m_ceilingStop;
    bool m_stopping = false;
    std::thread m_ceiling;
};

// Checks the memory between scripts and ends the page the watchdog named.
class ScriptWatchdogTimer : public PlatformIntegration::PlatformTimer {
public:
    static constexpr int kInterval = 250;

    explicit ScriptWatchdogTimer(ScriptEngine* engine) : PlatformTimer(kInterval), m_engine(engine) {}
    void timerFired() override;

private:
    ScriptEngine* const m_engine;
};

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif
