#include "JSCPumpTimer.h"

#include <atomic>

#include "QuorvexJSC.h"

namespace quorvex {
namespace application {
namespace velmar {

namespace {
std::atomic<int> g_rounds{0};
}

void JSCPumpTimer::timerFired() {
    ScopedCurrentContext current(contextState->context);
    g_rounds += Quorvex_PumpDeferredWork();
}

int JSCPumpTimer::rounds() {
    return g_rounds.load();
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex
