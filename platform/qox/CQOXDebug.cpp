#include "CQOXDebug.h"

#include <cstdio>
#include <mutex>

namespace qox {

void CQOXDebug::PrintLog(int level, const char* module, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    write(module ? module : "", std::to_string(level), format, arguments);
    va_end(arguments);
}

void CQOXDebug::PrintLog(unsigned module, unsigned level, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    write(std::to_string(module), std::to_string(level), format, arguments);
    va_end(arguments);
}

void CQOXDebug::write(const std::string& module, const std::string& level, const char* format,
                      va_list arguments) {
    char buffer[8192];
    std::vsnprintf(buffer, sizeof buffer, format, arguments);
    std::string line = "[" + module + ":" + level + "] " + buffer;
    if (line.back() != '\n') line += '\n';
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace qox
