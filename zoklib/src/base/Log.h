#ifndef QUORVEX_BASE_LOG_H
#define QUORVEX_BASE_LOG_H

#include "TraceArea.h"

namespace quorvex {
namespace base {

// The logging front end: one record per call, for a trace area and a level.
class Log {
public:
    static void warn(const TraceArea& area, const char* format, ...) __attribute__((format(printf, 2, 3)));
    static void error(const TraceArea& area, const char* format, ...) __attribute__((format(printf, 2, 3)));
};

}  // namespace base
}  // namespace quorvex

#endif
