#ifndef OIPF_OIPFLOG_H
#define OIPF_OIPFLOG_H

#include "CCDebug.h"

namespace OipfJavaScript {

// What a line means to the host's debug print: the table checks at start-up
// are printed whatever the debug level, refusals and errors above traces.
// No line is written per byte of a page's data: a page's text may be
// megabytes.
enum LogLevel : unsigned long { kLevelStartUp = 0, kLevelError = 2, kLevelTrace = 3 };

// Who prints: the script-object framework, its listener calls, the
// gateway-information object.
enum LogModule : unsigned long { kModuleFramework = 1, kModuleListeners = 4, kModuleGateway = 10 };

}  // namespace OipfJavaScript

// One line through the host's debug print (its plug-in module prints every
// level other than the start-up one).
#define OIPF_LOG(level, module, ...) CCDebug::Print<CWCCDebug>((level), (module), __VA_ARGS__)

#endif
