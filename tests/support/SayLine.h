#ifndef QUORVEX_TEST_SAYLINE_H
#define QUORVEX_TEST_SAYLINE_H

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace quorvex {
namespace test {

// One line on standard output, whole among the process's threads and
// flushed at once: the test that reads the program's output sees it as soon
// as it is said.
inline void sayLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline void sayLine(const char* format, ...) {
    static std::mutex lock;
    std::lock_guard<std::mutex> hold(lock);
    va_list arguments;
    va_start(arguments, format);
    std::vprintf(format, arguments);
    va_end(arguments);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace test
}  // namespace quorvex

#endif
