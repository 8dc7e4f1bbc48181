#ifndef IVK_IVKLOG_H
#define IVK_IVKLOG_H

#include "BuildKind.h"

// Levels of the input-device manager's lines in the host's debug log.
enum IVKLogLevel {
    IVK_LOG_ERROR = 1,
    IVK_LOG_WARNING = 2,
    IVK_LOG_INFO = 3,
    IVK_LOG_DEBUG = 4,
};

// The module number under which the input-device manager logs.
const unsigned IVK_LOG_MODULE = 0x1a;

// One line "[CONTROLLER::function(line)] text" in the host's debug log
// (qox::CQOXDebug::PrintLog), written as one call so that lines of
// concurrent threads never interleave.
void IVKPrintLog(int level, const char* function, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

#define IVK_LOG(level, ...) IVKPrintLog(level, __func__, __LINE__, __VA_ARGS__)

// A line per record of input (a datagram, an event device's record) or per
// step of something a peer repeats at will (a device that comes and goes):
// at the debug level, and left out of release builds, where input from
// outside must never write a line per record. Its arguments have no side
// effects.
#define IVK_TRACE(...)                                                          \
    do {                                                                        \
        if (!quorvex::base::kReleaseBuild) IVK_LOG(IVK_LOG_DEBUG, __VA_ARGS__); \
    } while (0)

#endif
