#ifndef QOX_CQOXDEBUG_H
#define QOX_CQOXDEBUG_H

#include <cstdarg>
#include <string>

namespace qox {

// The framework's debug log. On this machine it writes one line per call to
// standard error, "[module:level] text", so that standard output stays the
// command channel's.
class CQOXDebug {
public:
    // printf-style; any thread may call; lines of concurrent callers do not
    // mix.
    static void PrintLog(int level, const char* module, const char* format, ...)
        __attribute__((format(printf, 3, 4)));
    // The same with the module given by its number ("[2:3] text"). A literal
    // 0 as the level would pick the form above (0 converts to a pointer):
    // write levels as unsigned values there.
    static void PrintLog(unsigned module, unsigned level, const char* format, ...)
        __attribute__((format(printf, 3, 4)));

private:
    static void write(const std::string& module, const std::string& level, const char* format,
                      va_list arguments) __attribute__((format(printf, 3, 0)));
};

}  // namespace qox

#endif
