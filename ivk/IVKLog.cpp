#include "IVKLog.h"

#include <cstdarg>
#include <cstdio>

#include "CQOXDebug.h"

void IVKPrintLog(int level, const char* function, int line, const char* format, ...) {
    char text[1024];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    qox::CQOXDebug::PrintLog(IVK_LOG_MODULE, static_cast<unsigned>(level), "[%s::%s(%d)] %s", "CONTROLLER",
                             function, line, text);
}
