// The billing program: the platform library's main starts its services and
// calls Main(), which hands the billing application to the framework's
// module main loop.
#include "CEmpAppBillingEx.h"
#include "EmpMain.h"
#include "PCIPCThreadState.h"
#include "QZRMain.h"

namespace {

// The program's calls to other processes (in multi-process mode) are local
// and short: one that has no reply by then is a peer that hangs, and the
// caller gets TIMED_OUT instead of waiting with it. The time-out is the
// process's, for every two-way call of every thread: the debug menu's
// service-manager requests and synchronous event sends to handlers in
// other processes end after 5 s too, also when the peer is only slow. (The
// gateway requests are HTTPS and make no such call.)
constexpr uint32_t kIpcCallTimeoutMs = 5000;

}  // namespace

int Main() {
    QZR0400::PCIPCThreadState::SetCallTimeout(kIpcCallTimeoutMs);
    return qox::EmpMain(gArgc, gArgv, new qox::CEmpAppBillingEx());
}
