#include "TrelkLog.h"

#include <cstdarg>

#include "Log.h"
#include "StringFormatter.h"
#include "TraceArea.h"

namespace quorvex {
namespace trelk {

void trelkLog(int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = base::StringFormatter::vformat(format, args);
    va_end(args);
    base::Log::Message message(TRACE_TRELK, level, level == 10 ? "" : "trelk");
    message.text = text;
    message.send();
}

}  // namespace trelk
}  // namespace quorvex
