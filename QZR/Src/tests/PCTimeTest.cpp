#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <chrono>
#include <cstdint>
#include <thread>

#include "PCTime.h"

namespace {

tm_struct Fields(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    tm_struct fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    return fields;
}

// The calendar against glibc's timegm/gmtime_r over 64-bit time_t.
TEST(DS1371, CalendarRoundTripsAgainstGlibc) {
    const struct {
        int year, month, day, hour, minute, second;
    } dates[] = {
        {1970, 1, 1, 0, 0, 0},  {1972, 2, 29, 12, 0, 0}, {1972, 3, 1, 0, 0, 0},    {1999, 12, 31, 23, 59, 59},
        {2000, 2, 29, 0, 0, 0}, {2038, 1, 19, 3, 14, 8}, {2038, 1, 20, 0, 0, 0},   {2100, 2, 28, 23, 59, 59},
        {2100, 3, 1, 0, 0, 0},  {2400, 2, 29, 6, 0, 0},  {1969, 12, 31, 23, 0, 0}, {1901, 1, 1, 0, 0, 0},
    };
    for (const auto& date : dates) {
        tm_struct fields = Fields(date.year, date.month, date.day, date.hour, date.minute, date.second);
        struct tm reference {};
        reference.tm_year = fields.tm_year;
        reference.tm_mon = fields.tm_mon;
        reference.tm_mday = fields.tm_mday;
        reference.tm_hour = fields.tm_hour;
        reference.tm_min = fields.tm_min;
        reference.tm_sec = fields.tm_sec;
        const time_t expected = timegm(&reference);
        const int64_t seconds = DS1371_DateToBinary(&fields);
        EXPECT_EQ(seconds, static_cast<int64_t>(expected))
            << date.year << "-" << date.month << "-" << date.day;
        tm_struct back{};
        DS1371_BinaryToDate(seconds, &back);
        EXPECT_EQ(back.tm_year, reference.tm_year);
        EXPECT_EQ(back.tm_mon, reference.tm_mon);
        EXPECT_EQ(back.tm_mday, reference.tm_mday);
        EXPECT_EQ(back.tm_hour, reference.tm_hour);
        EXPECT_EQ(back.tm_min, reference.tm_min);
        EXPECT_EQ(back.tm_sec, reference.tm_sec);
        EXPECT_EQ(back.tm_wday, reference.tm_wday);
        EXPECT_EQ(back.tm_yday, reference.tm_yday);
    }
}

TEST(DS1371, TheEdgesOfTheCalendar) {
    tm_struct epoch = Fields(1970, 1, 1);
    EXPECT_EQ(DS1371_DateToBinary(&epoch), 0);
    tm_struct march72 = Fields(1972, 3, 1);
    EXPECT_EQ(DS1371_DateToBinary(&march72), 790LL * 86400);
    tm_struct fields{};
    DS1371_BinaryToDate(0, &fields);
    EXPECT_EQ(fields.tm_wday, 4);
    EXPECT_EQ(fields.tm_yday, 0);
    // 2100 is no leap year: the day after 28 February is 1 March.
    tm_struct lastOfFebruary = Fields(2100, 2, 28);
    DS1371_BinaryToDate(DS1371_DateToBinary(&lastOfFebruary) + 86400, &fields);
    EXPECT_EQ(fields.tm_mon, 2);
    EXPECT_EQ(fields.tm_mday, 1);
    // Past the 32-bit limit.
    tm_struct after2038 = Fields(2038, 1, 20);
    EXPECT_EQ(DS1371_DateToBinary(&after2038), 2147558400LL);
}

TEST(PCTime, LocalTimeConversions) {
    PCTime::PTTime time{};
    PCTime::ConvertEpochToLocalTime(&time, 0, 540, false);
    EXPECT_EQ(time.year, 1970);
    EXPECT_EQ(time.month, 1);
    EXPECT_EQ(time.day, 1);
    EXPECT_EQ(time.hour, 9);
    PCTime::ConvertEpochToLocalTime(&time, 0, 540, true);
    EXPECT_EQ(time.hour, 10);
    PCTime::PTTime nine{1970, 1, 1, 9, 0, 0};
    int64_t epoch = -1;
    PCTime::ConvertLocalToEpochTime(&epoch, &nine, 540, false);
    EXPECT_EQ(epoch, 0);
    PCTime::ConvertLocalToEpochTime(&epoch, &nine, 540, true);
    EXPECT_EQ(epoch, -3600);
    // The weekday of the UTC instant: 1970-01-01 01:00 at UTC+9 is a Wednesday in UTC.
    PCTime::PTTime early{1970, 1, 1, 1, 0, 0};
    EXPECT_EQ(PCTime::GetDayOfWeek(&early, 540, false), 3);
    EXPECT_EQ(PCTime::GetDayOfWeek(&nine, 540, false), 4);
}

TEST(PCTime, EpochTimeFollowsTheOffsetSet) {
    EXPECT_EQ(PCTime::SetEpochTime(1000000000), 0);
    const int64_t now = PCTime::EpochTime();
    EXPECT_TRUE(now == 1000000000 || now == 1000000001) << now;
    PCTime::SetEpochTime(4102444800LL);  // 2100-01-01, beyond 32 bits
    EXPECT_GE(PCTime::Epoch_CLOCK_REALTIME(), 4102444800LL);
    PCTime::SetEpochTime(static_cast<int64_t>(time(nullptr)));
    EXPECT_LE(std::abs(PCTime::EpochTime() - static_cast<int64_t>(time(nullptr))), 1);
}

TEST(PCTime, TickCountsMillisecondsOfTheMonotonicClock) {
    // A tick of 10 ms steps (the process clock) would make these differences
    // multiples of 10; the monotonic clock gives every millisecond.
    bool sawNonMultiple = false;
    for (int i = 0; i < 20 && !sawNonMultiple; ++i) {
        const unsigned long before = PCTime::Tick();
        PCTime::Sleep(3);
        const unsigned long elapsed = PCTime::Tick() - before;
        EXPECT_GE(elapsed, 3u);
        sawNonMultiple = elapsed % 10 != 0;
    }
    EXPECT_TRUE(sawNonMultiple);
}

void Ignore(int) {}

TEST(PCTime, SleepResumesAfterASignal) {
    struct sigaction action {};
    action.sa_handler = Ignore;  // no SA_RESTART: the sleep is interrupted
    struct sigaction previous;
    sigaction(SIGUSR1, &action, &previous);
    const pthread_t sleeper = pthread_self();
    std::thread interrupter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        pthread_kill(sleeper, SIGUSR1);
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(PCTime::Sleep(500), 0);
    const auto slept =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count();
    interrupter.join();
    sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_GE(slept, 495);
}

TEST(PCTime, ChangeWritesBigEndian) {
    unsigned char out[4];
    PCTime::Change(0x12345678u, out);
    EXPECT_EQ(out[0], 0x12);
    EXPECT_EQ(out[3], 0x78);
    PCTime::Change(static_cast<unsigned>(-18000), out);
    EXPECT_EQ(out[0], 0xFF);
    EXPECT_EQ(out[3], 0xB0);
    EXPECT_EQ(PCTime::SetTimeZone(5), 1);
    EXPECT_EQ(PCTime::SetDST(true), 1);
    EXPECT_FALSE(PCTime::m_dst);
    EXPECT_EQ(PCTime::ReleaseZone(nullptr), 0);
}

}  // namespace
