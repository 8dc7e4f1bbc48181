#include "WDateTime.h"

#include <gtest/gtest.h>

namespace brastletest {
namespace {

TEST(WDateTimeTest, FormatZeroReadsUtcDateAndTime) {
    struct Case {
        const char* text;
        int format;
        bool valid;
        int64_t seconds;
    };
    const Case cases[] = {
        {"2026-01-01 00:00:00", 0, true, 1767225600},
        {"2026-01-01T00:00:00Z", 0, true, 1767225600},
        {"2024-02-29 12:30:05", 0, true, 1709209805},
        {"2023-02-29 12:30:05", 0, false, 0},
        {"2024-13-01 00:00:00", 0, false, 0},
        {"2024-01-01 24:00:00", 0, false, 0},
        {"2024-01-01", 0, false, 0},
        {"", 0, false, 0},
        {"2024-01-01 00:00:0x", 0, false, 0},
        {"2026-01-01 00:00:00", 1, false, 0},
    };
    for (const Case& c : cases) {
        const W::WDateTime time = W::WDateTime::fromString(c.text, c.format, 0);
        EXPECT_EQ(time.isValid(), c.valid) << c.text;
        EXPECT_EQ(time.toSeconds(), c.seconds) << c.text;
    }
    EXPECT_EQ(W::WDateTime::fromString("2024-02-29 12:30:05", 0, 0).toString(), "2024-02-29T12:30:05Z");
    EXPECT_FALSE(W::WSize().isValid());
    EXPECT_TRUE(W::WSize(0, 480).isValid());
}

}  // namespace
}  // namespace brastletest
