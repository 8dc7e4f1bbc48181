#ifndef STAGEBOX_STAGEBOXLOG_H
#define STAGEBOX_STAGEBOXLOG_H

#include "BrowserPrintHook.h"

// One line through the browser's print hook, when the browser has one: the
// format begins "[%s:%s:%d]" (source file, function, line), which this
// fills in before the format's own arguments.
#define STAGEBOX_LOG(format, ...)                                                             \
    do {                                                                                      \
        if (&browserPrintHook != nullptr && browserPrintHook)                                 \
            browserPrintHook(2, 5, format, __FILE_NAME__, __func__, __LINE__, ##__VA_ARGS__); \
    } while (0)

#endif
