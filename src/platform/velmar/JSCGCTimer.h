#ifndef QUORVEX_VELMAR_JSCGCTIMER_H
#define QUORVEX_VELMAR_JSCGCTIMER_H

#include "PlatformIntegration.h"
#include "ScriptEngine.h"

namespace quorvex {
namespace application {
namespace velmar {

// Timed housekeeping of the script heap on the UI loop. The first firing in
// the process gives compiled code back and moves the context to its
// configured interval; every later one collects. The C heap is trimmed
// after each.
class JSCGCTimer : public PlatformIntegration::PlatformTimer {
public:
    // The interval of a context's first timer.
    static constexpr int kFirstInterval = 30000;

    JSCGCTimer(ScriptEngine::JSCState* state, int intervalMs);
    void timerFired() override;

    // Firings in the process so far: releases of compiled code, collections.
    static int releases();
    static int collections();

    ScriptEngine::JSCState* const contextState;
};

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif
