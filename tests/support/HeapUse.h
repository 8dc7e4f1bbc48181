// Live heap bytes of the whole process, counted exactly through the
// sanitizer allocator's hooks on every thread: what a piece of work raised
// them to at most, and where they stood when it ended. Sampling the
// sanitizer's running total instead can double count a thread that ends
// during the read, which shows as a false peak. Without a sanitizer
// nothing is counted.
#ifndef QUORVEX_TESTS_SUPPORT_HEAPUSE_H
#define QUORVEX_TESTS_SUPPORT_HEAPUSE_H

#include <cstdint>
#include <functional>

namespace quorvex {
namespace test {

struct HeapUse {
    int64_t peak = 0;  // highest count above the start
    int64_t end = 0;   // count above the start when the work ended
};

// Whether this build counts (a sanitizer's allocator is in place).
bool heapUseCounted();

// Counts from zero while work runs; one count at a time.
HeapUse heapUseDuring(const std::function<void()>& work);

}  // namespace test
}  // namespace quorvex

#endif
