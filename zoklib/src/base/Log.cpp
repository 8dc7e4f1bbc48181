#include "Log.h"

#include <cstdarg>
#include <cstdio>

#include "StringFormatter.h"

namespace quorvex {
namespace base {
namespace {

// One line on standard error per record.
void write(const TraceArea& area, const char* level, const char* format, va_list args) {
    const std::string text = StringFormatter::vformat(format, args);
    fprintf(stderr, "%s [%s] %s\n", level, area.name.c_str(), text.c_str());
}

}  // namespace

void Log::warn(const TraceArea& area, const char* format, ...) {
    va_list args;
    va_start(args, format);
    write(area, "warn", format, args);
    va_end(args);
}

void Log::error(const TraceArea& area, const char* format, ...) {
    va_list args;
    va_start(args, format);
    write(area, "error", format, args);
    va_end(args);
}

}  // namespace base
}  // namespace quorvex
