#include "LineBudget.h"

#include <gtest/gtest.h>

#include <vector>

namespace quorvex {
namespace base {
namespace {

// Lines at given times (ms): which are written, and the count of the left
// out ones that each written line carries.
TEST(LineBudgetTest, TheFirstLinesOfEachIntervalAreWrittenAndTheRestCounted) {
    const struct {
        const char* shape;
        unsigned burst;
        std::vector<int> at;
        std::vector<int> left;  // per line: -1 not written, else the count it carries
    } shapes[] = {
        {"a burst within one interval", 2, {0, 1, 2, 3, 4}, {0, 0, -1, -1, -1}},
        {"the count goes with the next interval's first line",
         2,
         {0, 1, 2, 3, 1000, 1001, 1002},
         {0, 0, -1, -1, 2, 0, -1}},
        {"a quiet spell starts an interval at the next line", 1, {0, 5000, 5500, 6000}, {0, 0, -1, 1}},
        {"one line an interval is always written", 1, {0, 1000, 2000, 3000}, {0, 0, 0, 0}},
    };
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.shape);
        LineBudget budget(shape.burst, std::chrono::seconds(1));
        const LineBudget::Clock::time_point start{};
        for (size_t i = 0; i < shape.at.size(); ++i) {
            uint64_t left = 99;
            const bool written = budget.take(left, start + std::chrono::milliseconds(shape.at[i]));
            EXPECT_EQ(written, shape.left[i] >= 0) << "line " << i;
            if (written) {
                EXPECT_EQ(left, static_cast<uint64_t>(shape.left[i])) << "line " << i;
            }
        }
    }
}

}  // namespace
}  // namespace base
}  // namespace quorvex
