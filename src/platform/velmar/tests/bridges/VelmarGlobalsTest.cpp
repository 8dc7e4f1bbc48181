// The UI engine's process-wide values: the float comparison the widget code
// relies on, and the defaults its options and screen start from.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Screen.h"
#include "VelmarConfiguration.h"
#include "VelmarGlobals.h"

namespace quorvex {
namespace application {
namespace velmar {
namespace {

TEST(VelmarGlobalsTest, FuzzyCompareTable) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float a;
        float b;
        bool equal;
    } cases[] = {
        {1.0f, 1.0f, true},
        {1.0f, 1.000005f, true},
        {1.0f, 1.00001f, false},
        {100000.0f, 100001.0f, true},
        {100000.0f, 100002.0f, false},
        {0.0f, 0.0f, true},
        {0.0f, -0.0f, true},
        {0.0f, 1e-30f, false},
        {nan, nan, false},
        {nan, 1.0f, false},
        {1.0f, nan, false},
        {inf, inf, false},
        {-inf, -inf, false},
        {inf, 1.0f, true},
        {inf, -inf, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.a) + " vs " + std::to_string(c.b));
        EXPECT_EQ(c.equal, fuzzyCompare(c.a, c.b));
        EXPECT_EQ(c.equal, fuzzyCompare(c.b, c.a));
    }
}

}  // namespace
}  // namespace velmar
}  // namespace application
}  // namespace quorvex
