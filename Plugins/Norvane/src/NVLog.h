#ifndef NORVANE_NVLOG_H
#define NORVANE_NVLOG_H

#include "CCDebug.h"
#include "WRequestStatus.h"

// The plug-in's log lines, all through the framework's debug print: level 8
// traces (module 3 for the entry and exit lines of completions and the
// answer bodies, module 0 for the rest) and level 1 failure lines. Every
// line starts with the function name and the source line. No line carries a
// seed key, a secret or a token.
#define NV_LOG_ERROR(status) NV_LOG_ERROR_IN(__FUNCTION__, status)
// The failure line on behalf of the named function.
#define NV_LOG_ERROR_IN(function, status)                                                                 \
    CCDebug::Print<CWCCDebug>(1, 0, "[%s:%d] #ERROR WSTATUS:%s(%d)\tFILE:%s(%d)\n", (function), __LINE__, \
                              W::WSTATUS2STRING(status), static_cast<int>(status), __FILE__, __LINE__)
// A trace line of the module; the format's "[%s:%d] " is added.
#define NV_TRACE(module, format, ...) \
    CCDebug::Print<CWCCDebug>(8, (module), "[%s:%d] " format, __FUNCTION__, __LINE__, ##__VA_ARGS__)
// The same on behalf of the named function.
#define NV_TRACE_IN(function, module, format, ...) \
    CCDebug::Print<CWCCDebug>(8, (module), "[%s:%d] " format, (function), __LINE__, ##__VA_ARGS__)

#endif
