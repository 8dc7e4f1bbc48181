#ifndef QOX_CQOXDEBUG_H
#define QOX_CQOXDEBUG_H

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
};

}  // namespace qox

#endif
