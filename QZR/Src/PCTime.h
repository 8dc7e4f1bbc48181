#ifndef QZR_PCTIME_H
#define QZR_PCTIME_H

#include <cstdint>
#include <cstdio>

// Broken-down time in the field order of the POSIX tm record; the calendar
// routines use every field but tm_isdst.
struct tm_struct {
    int tm_sec;
    int tm_min;
    int tm_hour;
    int tm_mday;
    int tm_mon;   // 0..11
    int tm_year;  // years since 1900
    int tm_wday;  // 0 = Sunday
    int tm_yday;  // 0..365
    int tm_isdst;
};

// Seconds since 1970-01-01 00:00:00 for the fields, on the full Gregorian
// calendar, in 64 bits (past 2038 and before 1970 alike).
int64_t DS1371_DateToBinary(const tm_struct* tm);
// The fields of seconds since 1970 (weekday, day of year included).
void DS1371_BinaryToDate(int64_t seconds, tm_struct* tm);

// The library's time services: a signal-proof sleep, a monotonic tick, the
// application's epoch time (system clock plus an offset it sets), calendar
// conversions with a zone offset and a daylight flag, and the time-zone
// file that the system library reads.
class PCTime {
public:
    struct PTTime {
        int year;   // full year
        int month;  // 1..12
        int day;
        int hour;
        int minute;
        int second;
    };

    static const char* const TIMEZONE_FILENAME;
    static const char* const TIMEZONE_MAGIC;
    static const char TIMEZONE_VERSION;

    // The last zone given to SetTimeZone_Glibc, seconds east of UTC.
    static int m_utc;
    // The daylight flag SetTimeZone_Glibc reads; SetDST leaves it alone.
    static bool m_dst;

    // Sleeps ms milliseconds, resuming after signals; 0.
    static int Sleep(unsigned long ms);
    // Milliseconds of the monotonic clock from an arbitrary fixed point;
    // (unsigned long)-1 with ERROR_AGAIN when the clock cannot be read.
    static unsigned long Tick();
    // Tick() rounded up to the next whole millisecond, -1 likewise: the
    // start of a span or age, which then never comes out longer than the
    // time really passed (from Tick() itself it could by up to 1 ms).
    static unsigned long NextTick();
    // The epoch time in whole seconds; -1 on failure.
    static int64_t EpochTime();
    static int64_t Epoch_CLOCK_REALTIME();
    // Sets the offset (under TimeMutex) so that EpochTime now gives t; 0.
    static int SetEpochTime(int64_t t);
    static int SetEpoch_CLOCK_REALTIME(int64_t t);
    static void ConvertEpochToLocalTime(PTTime* time, int64_t epoch, int offsetMinutes, bool dst);
    static void ConvertLocalToEpochTime(int64_t* epoch, const PTTime* time, int offsetMinutes, bool dst);
    // The weekday (0 = Sunday) of the UTC instant that the local fields name.
    static int GetDayOfWeek(const PTTime* time, int offsetMinutes, bool dst);
    // Accept their argument and change nothing; 1.
    static int SetTimeZone(int zone);
    static int SetDST(bool flag);
    // Stores m_utc and replaces TIMEZONE_FILENAME by a TZif version 2 file
    // with one local-time type "DEZ"; 1 when the new file is in place, else 0
    // (the old file, if any, then stays as it was). An offset (with the
    // daylight hour) of a day or more either way is refused with
    // ERROR_INVALID_ARG, m_utc unchanged: readers take no such zone.
    static int SetTimeZone_Glibc(int zone);
    // Writes value big-endian into out[0..3].
    static void Change(unsigned int value, unsigned char* out);
    // Closes a file of the zone writer; 0, or the translated error.
    static int ReleaseZone(FILE* file);
};

#endif
