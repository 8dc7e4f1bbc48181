#ifndef OIPF_OIPFLOG_H
#define OIPF_OIPFLOG_H

#include "CCDebug.h"
#include "LineBudget.h"

namespace OipfJavaScript {

// What a line means to the host's debug print: the table checks at start-up
// are printed whatever the debug level, refusals and errors above traces.
// No line is written per byte of a page's data: a page's text may be
// megabytes.
enum LogLevel : unsigned long { kLevelStartUp = 0, kLevelError = 2, kLevelTrace = 3 };

// Who prints: the script-object framework, its listener calls, the
// gateway-information object.
enum LogModule : unsigned long { kModuleFramework = 1, kModuleListeners = 4, kModuleGateway = 10 };

// Most lines are a page's to repeat at will (each call of a script method,
// each listener's type): each place that prints writes at most kLineBurst
// lines an interval, and counts the rest.
constexpr unsigned kLineBurst = 20;
constexpr std::chrono::seconds kLineInterval{10};

}  // namespace OipfJavaScript

// One line through the host's debug print (its plug-in module prints every
// level other than the start-up one), within the budget of its place; the
// number of the place's lines left out goes before its next one.
#define OIPF_LOG(level, module, ...)                                                                 \
    do {                                                                                             \
        static quorvex::base::LineBudget oipfBudget(OipfJavaScript::kLineBurst,                      \
                                                    OipfJavaScript::kLineInterval);                  \
        uint64_t oipfLeft = 0;                                                                       \
        if (!oipfBudget.take(oipfLeft)) break;                                                       \
        if (oipfLeft)                                                                                \
            CCDebug::Print<CWCCDebug>((level), (module), "(%llu lines like the next were left out)", \
                                      static_cast<unsigned long long>(oipfLeft));                    \
        CCDebug::Print<CWCCDebug>((level), (module), __VA_ARGS__);                                   \
    } while (0)

#endif
