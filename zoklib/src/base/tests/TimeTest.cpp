#include "Time.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "MicroTime.h"
#include "ProcessRunner.h"
#include "StringFormatter.h"
#include "Thread.h"
#include "VirtualClock.h"

namespace quorvex {
namespace base {
namespace {

uint64_t unscaledNow() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}

// Time::monoMS reads the monotonic clock itself: between two readings of it.
void expectTheUnscaledClock() {
    const uint64_t before = unscaledNow();
    const uint64_t reading = Time::monoMS();
    const uint64_t after = unscaledNow();
    EXPECT_LE(before, reading);
    EXPECT_LE(reading, after);
}

// 1994-11-06T08:49:37Z
constexpr uint64_t kExampleMs = 784111777000ULL;

class TimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        Time::resetServerTimeOffset();
        Time::setCurrentTimeCallback(nullptr);
    }
    void TearDown() override {
        Time::setMultiplier(1.0f);
        SetUp();
    }
};

TEST_F(TimeTest, ArithmeticAndTexts) {
    EXPECT_EQ(Time(1, 1, 0, 0, 0), Time(0, 25, 0, 0, 0));
    EXPECT_EQ(90061001u, Time(1, 1, 1, 1, 1).ms());
    EXPECT_EQ("1:1:1:1:1", Time(1, 1, 1, 1, 1).text());
    EXPECT_EQ("0 days, 0 hours, 0 minutes, 0 seconds, 0 milliseconds", Time(0).longText());
    EXPECT_EQ("3 days, 23 hours, 59 minutes, 58 seconds, 999 milliseconds",
              Time(3, 23, 59, 58, 999).longText());
    EXPECT_EQ(Time(7), Time(10) - Time(3));
    EXPECT_TRUE(Time(3) < Time(10));
    Time t(5);
    t += Time(5);
    EXPECT_EQ(Time(10), t);
}

TEST_F(TimeTest, CalendarTextIsCtimeWithABlankForTheNewline) {
    const char* old = getenv("TZ");
    const std::string saved = old ? old : "";
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ("Sun Nov  6 08:49:37 1994 ", Time(kExampleMs).calendarTimeText());
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST_F(TimeTest, WallClockStaysAtTheEarliestDateUntilATimeIsKnown) {
    EXPECT_EQ(1401580800000u, Time::EARLIEST.ms());
    EXPECT_EQ(Time::EARLIEST, Time::now());

    const Time current(1700000000000ULL);
    EXPECT_TRUE(Time::setCurrentTime(current));
    const Time now = Time::now();
    EXPECT_GE(now, current);
    EXPECT_LT(now - current, Time(1000));

    // A time before the earliest date is reported as the earliest date.
    EXPECT_TRUE(Time::setCurrentTime(Time(1000000000000ULL)));
    EXPECT_EQ(Time::EARLIEST, Time::now());

    Time::resetServerTimeOffset();
    EXPECT_EQ(Time::EARLIEST, Time::now());
    EXPECT_TRUE(Time::setCurrentTime(current));
}

TEST_F(TimeTest, SettingTheSameOffsetAgainReportsNoChange) {
    EXPECT_TRUE(Time::setCurrentTime(Time(1700000000000ULL)));
    // now() and setCurrentTime read the clock apart; within one millisecond
    // they yield the stored offset. A few tries cover a millisecond edge.
    bool unchanged = false;
    for (int i = 0; i < 20 && !unchanged; ++i) unchanged = !Time::setCurrentTime(Time::now());
    EXPECT_TRUE(unchanged);
}

Time fixedTime() {
    return Time(42);
}

TEST_F(TimeTest, ACallbackReplacesTheWallClock) {
    Time::setCurrentTimeCallback(fixedTime);
    EXPECT_EQ(Time(42), Time::now());
    Time::setCurrentTime(Time(1700000000000ULL));
    EXPECT_EQ(Time(42), Time::now());
    Time::setCurrentTimeCallback(nullptr);
    EXPECT_GE(Time::now(), Time(1700000000000ULL));
}

TEST_F(TimeTest, TheMultiplierScalesTheMonotonicClockFromWhereItWasSet) {
    const uint64_t before = unscaledNow();
    Time::setMultiplier(2.0f);
    const uint64_t after = unscaledNow();
    Thread::Sleep(Time(30));
    const uint64_t first = unscaledNow();
    const uint64_t scaled = Time::monoMS();
    const uint64_t last = unscaledNow();
    // scaled = base + 2 * (reading - base), base between before and after and
    // the reading between first and last: bounds no preemption can break.
    ASSERT_GE(first, after + 30);
    EXPECT_GE(scaled + 1, 2 * first - after);
    EXPECT_LE(scaled, 2 * last - before + 1);
    EXPECT_GE(scaled, first + 29);  // ahead of the clock by the time slept

    Time::setMultiplier(1.0f);
    expectTheUnscaledClock();
    EXPECT_LE(Time::MONO_STARTED, Time::mono());
}

TEST_F(TimeTest, AVirtualClockDrivesEveryReadingUntilItGoes) {
    Time::setMultiplier(3.0f);
    {
        test::VirtualClock clock(5000, 1800000000000ULL);
        EXPECT_EQ(5000u, Time::monoMS());
        EXPECT_EQ(Time(5000), Time::mono());
        EXPECT_EQ(net::MicroTime(5000000), net::MicroTime::now());
        EXPECT_EQ(Time(1800000000000ULL), Time::now());
        clock.advance(250);
        EXPECT_EQ(net::MicroTime(5250000), net::MicroTime::now());
        EXPECT_EQ(Time(1800000000250ULL), Time::now());
        clock.setWall(1900000000000ULL);
        EXPECT_EQ(5250u, Time::monoMS());
        EXPECT_EQ(Time(1900000000000ULL), Time::now());
    }
    Time::setMultiplier(1.0f);
    expectTheUnscaledClock();
}

TEST_F(TimeTest, StopwatchMeasuresFromItsRestart) {
    Stopwatch watch;
    Thread::Sleep(Time(20));
    EXPECT_GE(watch.elapsed(), 20.0);
    const uint64_t before = unscaledNow();
    watch.restart();
    const double sinceRestart = watch.elapsed();
    const uint64_t after = unscaledNow();
    EXPECT_GE(sinceRestart, 0.0);
    EXPECT_LE(sinceRestart, static_cast<double>(after - before + 1));
}

TEST_F(TimeTest, AcceptedLayoutsAndZones) {
    struct Case {
        const char* text;
        int64_t expected;
    };
    const int64_t example = static_cast<int64_t>(kExampleMs);
    const Case cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", example},
        {"06 Nov 1994 08:49:37 GMT", example},
        {"06-Nov-1994 08:49:37 GMT", example},
        {"06/Nov/1994 08:49:37 GMT", example},
        {"Sun, 06-Nov-94 08:49:37 GMT", example},
        {"Sun, 06 Nov 1994 08:49:37 UT", example},
        {"Sun, 06 Nov 1994 08:49:37 +0000", example},
        {"Sun, 06 Nov 1994 08:49:37 +0100", example - 3600000},
        {"Sun, 06 Nov 1994 08:49:37 -0530", example + 19800000},
        {"Sun, 06 Nov 1994 08:49:37 EST", example + 18000000},
        {"Sun, 06 Nov 1994 08:49:37 EDT", example + 14400000},
        {"Sun, 06 Nov 1994 08:49:37 PST", example + 28800000},
        {"Mon, 06 Nov 1994 08:49:37 GMT", example},  // the weekday is not checked
        {"06 Nov 94 08:49:37 GMT", example},
        {"01 Jan 00 00:00:00 GMT", 946684800000},
        {"31 Dec 69 23:59:59 GMT", 3155759999000},
        {"01 Jan 70 00:00:01 GMT", 1000},
        // The rejected ones.
        {"Sun, 06 Nov 1994 08:49:37", 0},
        {"Sun, 06 Nov 1994 08:49:37 UTC", 0},
        {"Sun, 06 Nov 1994 08:49:37 +100", 0},
        {"Sun, 06 Nov 1994 08:49:37 +01000", 0},
        {"Sunday, 06 Nov 1994 08:49:37 GMT", 0},
        {"Sun Nov  6 08:49:37 1994", 0},
        {"06/Nov/1994:08:49:37 +0000", 0},
        {"Sun, 06 nov 1994 08:49:37 GMT", 0},
        {"Sun, 06 Nov 1994 08:49:37 XYZ", 0},
        {"", 0},
        {"01 Jan 1960 00:00:00 GMT", 0},
    };
    for (const char* zone : {"UTC", "America/New_York", "Asia/Seoul"}) {
        setenv("TZ", zone, 1);
        tzset();
        for (const Case& c : cases)
            EXPECT_EQ(static_cast<uint64_t>(c.expected), Time::fromRFC1123(c.text).ms())
                << c.text << " in " << zone;
        EXPECT_EQ("Sun, 06 Nov 1994 08:49:37 GMT", Time(kExampleMs + 999).rfc1123()) << zone;
    }
    unsetenv("TZ");
    tzset();
}

// Runs python3 with the script on the input lines; one output line each.
// The child inherits the time zone of the test.
std::vector<std::string> python(const std::string& script, const std::vector<std::string>& lines) {
    std::string input;
    for (const std::string& line : lines) input += line + "\n";
    const test::CommandResult result = test::runPython(script, input);
    EXPECT_EQ(0, result.exitCode);
    std::vector<std::string> outputs;
    std::istringstream output(result.output);
    for (std::string line; std::getline(output, line);) outputs.push_back(line);
    EXPECT_EQ(lines.size(), outputs.size());
    return outputs;
}

// Python's email.utils reads and writes HTTP dates independently of this code.
TEST_F(TimeTest, DatesAgreeWithPythonsEmailUtilsInEveryZone) {
    const uint64_t moments[] = {
        kExampleMs,
        1000,           // 1970-01-01T00:00:01Z
        951782400000,   // 2000-02-29, a leap day
        1709164799000,  // 2024-02-28T23:59:59Z
        1710054000000,  // 2024-03-10T07:00:00Z, daylight saving starts in New York
        1730613600000,  // 2024-11-03T06:00:00Z, daylight saving ends in New York
        1711846800000,  // 2024-03-31T01:00:00Z, Europe's change
        567993600000,   // 1987-12-31T00:00:00Z, Seoul's daylight saving years
        2147483648000,  // past 2038-01-19
        3124137599000,  // 2068-12-31T23:59:59Z
        4102444799000,  // 2099-12-31T23:59:59Z
    };
    const char* zones[] = {"GMT", "UT",  "+0000", "+0100", "-0530", "+0930", "EST",
                           "EDT", "CST", "CDT",   "MST",   "MDT",   "PST",   "PDT"};
    const char* weekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

    std::vector<std::string> formatted;
    std::vector<std::string> texts;
    std::vector<uint64_t> parsed;
    for (const char* zone : {"UTC", "America/New_York", "Asia/Seoul"}) {
        setenv("TZ", zone, 1);
        tzset();
        formatted.clear();
        texts.clear();
        parsed.clear();
        for (uint64_t moment : moments) {
            const Time time(moment);
            formatted.push_back(time.rfc1123());
            EXPECT_EQ(time, Time::fromRFC1123(time.rfc1123())) << moment << " in " << zone;
            const time_t seconds = static_cast<time_t>(moment / 1000);
            tm b;
            gmtime_r(&seconds, &b);
            const int year = b.tm_year + 1900;
            for (const char* offset : zones) {
                const std::string clock =
                    StringFormatter::format("%02d:%02d:%02d %s", b.tm_hour, b.tm_min, b.tm_sec, offset);
                const std::string day = StringFormatter::format("%02d", b.tm_mday);
                std::vector<std::string> layouts = {
                    StringFormatter::format("%s, %s %s %d %s", weekdays[b.tm_wday], day.c_str(),
                                            months[b.tm_mon], year, clock.c_str()),
                    StringFormatter::format("%s %s %d %s", day.c_str(), months[b.tm_mon], year,
                                            clock.c_str()),
                    StringFormatter::format("%s-%s-%d %s", day.c_str(), months[b.tm_mon], year,
                                            clock.c_str()),
                    StringFormatter::format("%s, %s-%s-%d %s", weekdays[b.tm_wday], day.c_str(),
                                            months[b.tm_mon], year, clock.c_str()),
                };
                // Two-digit years, except 69, which the two readings place in different centuries.
                if (year >= 1970 && year <= 2068)
                    layouts.push_back(StringFormatter::format("%s, %s-%s-%02d %s", weekdays[b.tm_wday],
                                                              day.c_str(), months[b.tm_mon], year % 100,
                                                              clock.c_str()));
                const uint64_t slashed =
                    Time::fromRFC1123(StringFormatter::format("%s/%s/%d %s", day.c_str(), months[b.tm_mon],
                                                              year, clock.c_str()))
                        .ms();
                for (const std::string& text : layouts) {
                    texts.push_back(text);
                    parsed.push_back(Time::fromRFC1123(text).ms());
                    EXPECT_EQ(slashed, parsed.back()) << text;
                }
            }
        }
        const std::vector<std::string> expectedFormat = python(
            "import sys, email.utils\n"
            "for line in sys.stdin: print(email.utils.formatdate(int(line) // 1000, usegmt=True))",
            [&] {
                std::vector<std::string> lines;
                for (uint64_t moment : moments) lines.push_back(std::to_string(moment));
                return lines;
            }());
        EXPECT_EQ(expectedFormat, formatted) << zone;
        const std::vector<std::string> expectedParse = python(
            "import sys, email.utils\n"
            "for line in sys.stdin:\n"
            "    t = email.utils.parsedate_tz(line.strip())\n"
            "    print(email.utils.mktime_tz(t) * 1000 if t else -1)",
            texts);
        ASSERT_EQ(texts.size(), expectedParse.size());
        for (size_t i = 0; i < texts.size(); ++i) {
            const int64_t reference = std::stoll(expectedParse[i]);
            // Dates before 1970 are refused here; Python gives a negative time.
            EXPECT_EQ(reference > 0 ? static_cast<uint64_t>(reference) : 0, parsed[i])
                << texts[i] << " in " << zone;
        }
    }
    unsetenv("TZ");
    tzset();
}

}  // namespace
}  // namespace base
}  // namespace quorvex
