#ifndef QUORVEX_VELMAR_JSCPUMPTIMER_H
#define QUORVEX_VELMAR_JSCPUMPTIMER_H

#include "PlatformIntegration.h"
#include "ScriptEngine.h"

namespace quorvex {
namespace application {
namespace velmar {

// The engine schedules its own deferred work (its collector's timers and
// other tasks) on the UI thread's GLib main context, which the UI loop does
// not run: this timer runs what is due there while a script context exists.
// Some of it is the page's script (its finalization callbacks), which runs
// with the context current, its promise jobs after it.
class JSCPumpTimer : public PlatformIntegration::PlatformTimer {
public:
    static constexpr int kInterval = 50;

    explicit JSCPumpTimer(ScriptEngine::JSCState* state) : PlatformTimer(kInterval), contextState(state) {}
    void timerFired() override;

    // Dispatch rounds that did work, over the process.
    static int rounds();

    ScriptEngine::JSCState* const contextState;
};

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif
