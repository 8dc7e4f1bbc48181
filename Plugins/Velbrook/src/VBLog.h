#ifndef VELBROOK_VBLOG_H
#define VELBROOK_VBLOG_H

#include "CCDebug.h"
#include "WRequestStatus.h"

// The plug-in's log lines, all through the framework's debug print: the
// failure of a function with its status, and level-5 traces (entry and exit
// texts, an answer body, a caught exception).
#define VB_LOG_ERROR(status) VB_LOG_ERROR_IN(__FUNCTION__, status)
// The same on behalf of the named function.
#define VB_LOG_ERROR_IN(function, status)                                                                 \
    CCDebug::Print<CWCCDebug>(1, 0, "[%s:%d] #ERROR WSTATUS:%s(%d)\tFILE:%s(%d)\n", (function), __LINE__, \
                              W::WSTATUS2STRING(status), static_cast<int>(status), __FILE__, __LINE__)
#define VB_TRACE(text) CCDebug::Print<CWCCDebug>(5, 3, "[%s:%d] " text, __FUNCTION__, __LINE__)
#define VB_TRACE_BODY(body) \
    CCDebug::Print<CWCCDebug>(5, 3, "[%s:%d] %s", __FUNCTION__, __LINE__, (body).c_str())
#define VB_TRACE_EXCEPTION(what) \
    CCDebug::Print<CWCCDebug>(5, 0, "[%s:%d] Exception Caught: %s", __FUNCTION__, __LINE__, (what))

#endif
