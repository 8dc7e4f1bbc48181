#include "JSCGCTimer.h"

#include <malloc.h>

#include <atomic>

#include "QuorvexJSC.h"

namespace quorvex {
namespace application {
namespace velmar {

namespace {

// Set when the program starts: only the first firing of the process gives
// compiled code back.
std::atomic<bool> g_firstCollection{true};
std::atomic<int> g_releases{0};
std::atomic<int> g_collections{0};

}  // namespace

JSCGCTimer::JSCGCTimer(ScriptEngine::JSCState* state, int intervalMs)
    : PlatformTimer(intervalMs), contextState(state) {}

void JSCGCTimer::timerFired() {
    ScriptEngine::JSCState* state = contextState;
    if (!state || !state->context) return;
    ScopedCurrentContext current(state->context);
    if (g_firstCollection.exchange(false)) {
        Quorvex_ReleaseExecutableMemory(state->context);
        malloc_trim(0);
        ++g_releases;
        // The state's pointer may hold the last reference to this timer.
        std::shared_ptr<PlatformTimer> self = shared_from_this();
        stop();
        if (state->gcTimer.get() == this) {
            state->gcTimer = std::make_shared<JSCGCTimer>(state, state->gcInterval);
            state->gcTimer->start();
        }
        return;
    }
    Quorvex_GarbageCollect(state->context);
    malloc_trim(0);
    ++g_collections;
}

int JSCGCTimer::releases() {
    return g_releases.load();
}

int JSCGCTimer::collections() {
    return g_collections.load();
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex
