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

TEST(WDateTimeTest, ServiceFormatsReadUtcWallClockAndDistance) {
    struct Case {
        const char* text;
        int format, zone;
        bool valid;
        int64_t seconds;
        bool offsetKnown;
        int sign;
        int64_t offset;
        const char* shown;
    };
    const Case cases[] = {
        {"2026-01-02 03:04:05", 2, 1, true, 1767323045, true, 1, 0, "2026-01-02T03:04:05Z"},
        {"2026-01-02T03:04:05Z", 2, 1, true, 1767323045, true, 1, 0, "2026-01-02T03:04:05Z"},
        {"2026-01-02 03:04:05", 3, 0, true, 1767323045, false, 1, 0, "2026-01-02T03:04:05"},
        {"+09:00", 4, -1, true, 0, true, 1, 9 * 3600, "+09:00"},
        {"-05:30", 4, -1, true, 0, true, -1, 5 * 3600 + 1800, "-05:30"},
        {"+05:45:30", 4, -1, true, 0, true, 1, 5 * 3600 + 45 * 60 + 30, "+05:45:30"},
        {"09:00", 4, -1, false, 0, false, 1, 0, ""},
        {"+9:00", 4, -1, false, 0, false, 1, 0, ""},
        {"+09:60", 4, -1, false, 0, false, 1, 0, ""},
        {"", 2, 1, false, 0, false, 1, 0, ""},
        {"2026-02-30 00:00:00", 2, 1, false, 0, false, 1, 0, ""},
        {"2026-01-02 03:04:05", 2, 0, false, 0, false, 1, 0, ""},
        {"+09:00", 2, 1, false, 0, false, 1, 0, ""},
    };
    for (const Case& c : cases) {
        const W::WDateTime time = W::WDateTime::fromString(c.text, c.format, c.zone);
        EXPECT_EQ(time.isValid(), c.valid) << c.text << " " << c.format;
        EXPECT_EQ(time.toSeconds(), c.seconds) << c.text;
        EXPECT_EQ(time.getOffsetTime().isValid(), c.offsetKnown) << c.text;
        EXPECT_EQ(time.getOffsetSign(), c.sign) << c.text;
        EXPECT_EQ(time.getOffsetTime().toSeconds(), c.offset) << c.text;
        EXPECT_EQ(time.toString(), c.shown) << c.text;
    }
}

TEST(WDateTimeTest, AnOffsetShowsTheSameInstantElsewhere) {
    const W::WDateTime distance = W::WDateTime::fromString("-03:30", 4, -1);
    W::WDateTime start = W::WDateTime::fromString("2026-01-02 01:00:00", 2, 1);
    start.setOffset(distance.getOffsetSign(), distance.getOffsetTime());
    EXPECT_EQ(start.toString(), "2026-01-01T21:30:00-03:30");
    EXPECT_EQ(start.toSeconds(), 1767315600);
    EXPECT_EQ(start.toUTC().toString(), "2026-01-02T01:00:00Z");

    W::WDateTime now = W::WDateTime::fromTime_t(1767315600);
    EXPECT_EQ(now.toString(), "2026-01-02T01:00:00Z");
    now.setOffsetSign(1);
    now.setOffsetTime(W::WTime(9, 0, 0));
    EXPECT_EQ(now.toString(), "2026-01-02T10:00:00+09:00");
    EXPECT_EQ(now.toUTC().toString(), "2026-01-02T01:00:00Z");

    // A malformed text keeps the offset it is given, and shows nothing.
    W::WDateTime malformed = W::WDateTime::fromString("soon", 2, 1);
    malformed.setOffset(-1, W::WTime(2, 0, 0));
    EXPECT_FALSE(malformed.isValid());
    EXPECT_EQ(malformed.getOffsetSign(), -1);
    EXPECT_EQ(malformed.toString(), "");
    // A wall-clock time of unknown offset reads as UTC.
    EXPECT_EQ(W::WDateTime::fromString("2026-01-02 01:00:00", 3, 0).toUTC().toString(),
              "2026-01-02T01:00:00Z");
    // A default date-time has no offset: what a plug-in tests before it has the server's.
    EXPECT_FALSE(W::WDateTime().getOffsetTime().isValid());
    EXPECT_FALSE(W::WTime(24 * 5, 0, 0).isValid());
    EXPECT_FALSE(W::WTime(1, 0, -1).isValid());
}

}  // namespace
}  // namespace brastletest
