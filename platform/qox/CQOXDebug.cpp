#include "CQOXDebug.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

namespace qox {

void CQOXDebug::PrintLog(int level, const char* module, const char* format, ...) {
    char buffer[8192];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(buffer, sizeof buffer, format, arguments);
    va_end(arguments);
    std::string line =
        std::string("[") + (module ? module : "") + ":" + std::to_string(level) + "] " + buffer;
    if (line.empty() || line.back() != '\n') line += '\n';
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace qox
