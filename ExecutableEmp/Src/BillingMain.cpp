// The billing program: the platform library's main starts its services and
// calls Main(), which hands the billing application to the framework's
// module main loop.
#include "CEmpAppBillingEx.h"
#include "EmpMain.h"
#include "QZRMain.h"

int Main() {
    return qox::EmpMain(gArgc, gArgv, new qox::CEmpAppBillingEx());
}
