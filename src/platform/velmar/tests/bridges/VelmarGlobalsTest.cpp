// The UI engine's process-wide values: the float comparison the widget code
// relies on, and the defaults its options and screen start from.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "MutexRank.h"
#include "VelmarConfiguration.h"
#include "VelmarGlobals.h"
#include "Widget.h"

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

// The widget code's "counts as 1" test is the same comparison against 1.
TEST(VelmarGlobalsTest, TheWidgetsOneTestAgreesWithFuzzyCompare) {
    for (float f : {1.0f, 1.000005f, 1.00001f, 0.99999f, 0.0f, -1.0f, 2.0f,
                    std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()})
        EXPECT_EQ(fuzzyCompare(f, 1.0f), Widget::isOne(f)) << f;
}

TEST(VelmarGlobalsTest, TextOptionDefaults) {
    const VelmarOptions defaults;
    struct Case {
        const char* option;
        std::string value;
        const char* expected;
    } cases[] = {
        {"user-name", defaults.userName, ""},
        {"user-password", defaults.userPassword, ""},
        {"debug-flags", defaults.debugFlags, ""},
        {"disk-cache-path", defaults.diskCachePath, "zok/velmar"},
        {"key-repeat-style", defaults.keyRepeatStyle, "PRESS+PRESS+RELEASE"},
        {"text-font-path", defaults.textFontPath, "fonts"},
        {"default-locale", defaults.defaultLocale, "en_US"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expected, c.value) << c.option;
}

// The UI engine's locks keep their ranks: the widget
// tree (66) before the screen (63), the image pool (55) and the animation
// registry (45).
TEST(VelmarGlobalsTest, LockRanks) {
    struct Case {
        MutexRank rank;
        int order;
    } cases[] = {
        {MutexRank_VelmarScreen, 63},   {MutexRank_VelmarWidget, 66},    {MutexRank_VelmarAnimation, 45},
        {MutexRank_ImageLoadMutex, 55}, {MutexRank_VelmarDiskCache, 56}, {MutexRank_ResourceRequestId, 61},
        {MutexRank_Default, 0},         {MutexRank_Unranked, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(c.order, static_cast<int>(c.rank));
    EXPECT_STREQ("VelmarWidget", Widget::mutex().name());
}

}  // namespace
}  // namespace velmar
}  // namespace application
}  // namespace quorvex
