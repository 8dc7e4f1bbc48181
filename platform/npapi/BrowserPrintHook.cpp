#include "BrowserPrintHook.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "HostLog.h"

namespace {

void printToHostLog(int level, int module, const char* format, ...) __attribute__((format(printf, 3, 4)));

void printToHostLog(int level, int module, const char* format, ...) {
    // One write, so that lines of two threads never mix.
    char text[npapihost::HostLog::kMaxLineBytes + 1];
    const size_t room = sizeof(text) - 1;
    const int prefix = std::snprintf(text, room, "[print %d/%d] ", level, module);
    va_list args;
    va_start(args, format);
    std::vsnprintf(text + prefix, room - static_cast<size_t>(prefix), format, args);
    va_end(args);
    size_t length = std::strlen(text);
    text[length++] = '\n';
    npapihost::HostLog::instance().writeText(text, length);
}

}  // namespace

void (*browserPrintHook)(int level, int module, const char* format, ...) = printToHostLog;
