#include "PCTime.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "PCError.h"
#include "PCErrorNumber.h"
#include "PCIPCThreadState.h"
#include "PCSemaphore.h"
#include "QZRMain.h"

const char* const PCTime::TIMEZONE_FILENAME = "/tmp/QZR_TimeZone";
const char* const PCTime::TIMEZONE_MAGIC = "TZif";
const char PCTime::TIMEZONE_VERSION = '2';
int PCTime::m_utc = 0;
bool PCTime::m_dst = false;

namespace {

// The offset of the epoch time from the system clock, in microseconds: one
// word, so that the unlocked readers never see half an update.
std::atomic<int64_t> s_offsetUs{0};
// Multi-process mode: the microseconds of the offset this process set (0
// in the others).
std::atomic<int64_t> s_multiFractionUs{0};

int64_t FloorDiv(int64_t a, int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// Days since 1970-01-01 of a proleptic Gregorian date (month 1..12).
int64_t DaysFromCivil(int64_t year, int month, int64_t day) {
    year -= month <= 2;
    const int64_t era = FloorDiv(year, 400);
    const int64_t yearOfEra = year - era * 400;
    const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

void CivilFromDays(int64_t days, int64_t* year, int* month, int* day) {
    days += 719468;
    const int64_t era = FloorDiv(days, 146097);
    const int64_t dayOfEra = days - era * 146097;
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;
    *day = static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
    *month = static_cast<int>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
    *year = yearOfEra + era * 400 + (*month <= 2);
}

bool ReadClock(timeval* now) {
    if (gettimeofday(now, nullptr) == 0) return true;
    PCError::ErrorHandling();
    return false;
}

// One TZif block (RFC 8536): header, an optional transition at the most
// negative time (version 2 only), one type "DEZ" and its two indicators.
size_t ZoneBlock(unsigned char* out, bool version2, int offset, bool dst) {
    const unsigned timecnt = version2 && dst ? 1 : 0;
    unsigned char* p = out;
    std::memcpy(p, PCTime::TIMEZONE_MAGIC, 4);
    p[4] = PCTime::TIMEZONE_VERSION;
    std::memset(p + 5, 0, 15);
    p += 20;
    const unsigned counts[] = {1, 1, 0, timecnt, 1, 4};  // isut, isstd, leap, time, type, char
    for (unsigned count : counts) {
        PCTime::Change(count, p);
        p += 4;
    }
    if (timecnt) {
        static const unsigned char kMostNegative[8] = {0x80, 0, 0, 0, 0, 0, 0, 0};
        std::memcpy(p, kMostNegative, 8);
        p[8] = 0;
        p += 9;
    }
    PCTime::Change(static_cast<unsigned>(offset), p);
    p[4] = dst ? 1 : 0;
    p[5] = 0;
    std::memcpy(p + 6, "DEZ", 4);
    p[10] = 0;  // standard/wall
    p[11] = 0;  // UT/local
    return static_cast<size_t>(p + 12 - out);
}

// The POSIX TZ footer of the type: "DEZ0", "DEZ-9:00", "DEZ5:00", with
// seconds only when the offset has some.
size_t ZoneFooter(char* out, size_t size, int offset) {
    if (offset == 0) return static_cast<size_t>(std::snprintf(out, size, "\nDEZ0\n"));
    const char* sign = offset > 0 ? "-" : "";
    const int magnitude = std::abs(offset);
    const int seconds = magnitude % 60;
    if (seconds)
        return static_cast<size_t>(std::snprintf(out, size, "\nDEZ%s%d:%02d:%02d\n", sign, magnitude / 3600,
                                                 magnitude % 3600 / 60, seconds));
    return static_cast<size_t>(
        std::snprintf(out, size, "\nDEZ%s%d:%02d\n", sign, magnitude / 3600, magnitude % 3600 / 60));
}

int SyncFolder(const char* folder) {
    const int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    const int result = fsync(fd);
    close(fd);
    return result;
}

}  // namespace

int64_t DS1371_DateToBinary(const tm_struct* tm) {
    int64_t year = 1900 + static_cast<int64_t>(tm->tm_year) + FloorDiv(tm->tm_mon, 12);
    const int month = static_cast<int>(tm->tm_mon - FloorDiv(tm->tm_mon, 12) * 12) + 1;
    const int64_t days = DaysFromCivil(year, month, tm->tm_mday);
    return ((days * 24 + tm->tm_hour) * 60 + tm->tm_min) * 60 + tm->tm_sec;
}

void DS1371_BinaryToDate(int64_t seconds, tm_struct* tm) {
    const int64_t days = FloorDiv(seconds, 86400);
    const int64_t rest = seconds - days * 86400;
    tm->tm_sec = static_cast<int>(rest % 60);
    tm->tm_min = static_cast<int>(rest / 60 % 60);
    tm->tm_hour = static_cast<int>(rest / 3600);
    int64_t year;
    int month, day;
    CivilFromDays(days, &year, &month, &day);
    tm->tm_year = static_cast<int>(year - 1900);
    tm->tm_mon = month - 1;
    tm->tm_mday = day;
    tm->tm_wday = static_cast<int>(days + 4 - FloorDiv(days + 4, 7) * 7);  // 1970-01-01 was a Thursday
    tm->tm_yday = static_cast<int>(days - DaysFromCivil(year, 1, 1));
    tm->tm_isdst = 0;
}

int PCTime::Sleep(unsigned long ms) {
    timespec request{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    timespec remaining{0, 0};
    while (nanosleep(&request, &remaining) < 0 && errno == EINTR &&
           (remaining.tv_sec != 0 || remaining.tv_nsec != 0))
        request = remaining;
    return 0;
}

namespace {

// Milliseconds of the monotonic clock, roundUp nanoseconds added before the
// fraction is dropped (999999: the next whole millisecond).
unsigned long MonotonicMs(long roundUp) {
    timespec now;
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) {
        PCError::Set(PCErrorNumber::ERROR_AGAIN, 0);
        return static_cast<unsigned long>(-1);
    }
    return static_cast<unsigned long>(now.tv_sec) * 1000UL +
           static_cast<unsigned long>((now.tv_nsec + roundUp) / 1000000L);
}

}  // namespace

unsigned long PCTime::Tick() {
    return MonotonicMs(0);
}

unsigned long PCTime::NextTick() {
    return MonotonicMs(999999L);
}

int64_t PCTime::EpochTime() {
    return Epoch_CLOCK_REALTIME();
}

int64_t PCTime::Epoch_CLOCK_REALTIME() {
    timeval now;
    if (!ReadClock(&now)) return -1;
    // In multi-process mode the driver holds the seconds offset for every
    // process; the fraction belongs to the process that set the time.
    if (!g_single) {
        QZR0400::PCIPCThreadState* state = QZR0400::PCIPCThreadState::Self();
        unsigned long seconds = 0;
        if (!state || state->GetTimeInDriver(&seconds) != 0) return -1;
        const int64_t sum = now.tv_usec + s_multiFractionUs.load();
        return static_cast<int64_t>(now.tv_sec) + static_cast<long>(seconds) + (sum >= 1000000 ? 1 : 0) -
               (sum < 0 ? 1 : 0);
    }
    const int64_t us = static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_usec + s_offsetUs.load();
    return FloorDiv(us, 1000000);
}

int PCTime::SetEpochTime(int64_t t) {
    pthread_mutex_lock(&TimeMutex);
    SetEpoch_CLOCK_REALTIME(t);
    pthread_mutex_unlock(&TimeMutex);
    return 0;
}

int PCTime::SetEpoch_CLOCK_REALTIME(int64_t t) {
    timeval now;
    if (gettimeofday(&now, nullptr) != 0) return -1;
    if (!g_single) {
        QZR0400::PCIPCThreadState* state = QZR0400::PCIPCThreadState::Self();
        if (!state) return 0;  // shutting down: nowhere to keep the offset
        const int result = state->SetTimeInDriver(static_cast<unsigned long>(t - now.tv_sec));
        s_multiFractionUs.store(-static_cast<int64_t>(now.tv_usec));
        s_offsetUs.store(t * 1000000 - (static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_usec));
        return result;
    }
    s_offsetUs.store(t * 1000000 - (static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_usec));
    return 0;
}

void PCTime::ConvertEpochToLocalTime(PTTime* time, int64_t epoch, int offsetMinutes, bool dst) {
    tm_struct fields;
    DS1371_BinaryToDate(epoch + static_cast<int64_t>(offsetMinutes) * 60 + (dst ? 3600 : 0), &fields);
    time->year = fields.tm_year + 1900;
    time->month = fields.tm_mon + 1;
    time->day = fields.tm_mday;
    time->hour = fields.tm_hour;
    time->minute = fields.tm_min;
    time->second = fields.tm_sec;
}

void PCTime::ConvertLocalToEpochTime(int64_t* epoch, const PTTime* time, int offsetMinutes, bool dst) {
    tm_struct fields{};
    fields.tm_year = time->year - 1900;
    fields.tm_mon = time->month - 1;
    fields.tm_mday = time->day;
    fields.tm_hour = time->hour;
    fields.tm_min = time->minute;
    fields.tm_sec = time->second;
    *epoch = DS1371_DateToBinary(&fields) - static_cast<int64_t>(offsetMinutes) * 60 - (dst ? 3600 : 0);
}

int PCTime::GetDayOfWeek(const PTTime* time, int offsetMinutes, bool dst) {
    int64_t epoch;
    ConvertLocalToEpochTime(&epoch, time, offsetMinutes, dst);
    tm_struct fields;
    DS1371_BinaryToDate(epoch, &fields);
    return fields.tm_wday;
}

int PCTime::SetTimeZone(int) {
    return 1;
}

int PCTime::SetDST(bool) {
    return 1;
}

void PCTime::Change(unsigned int value, unsigned char* out) {
    out[0] = static_cast<unsigned char>(value >> 24);
    out[1] = static_cast<unsigned char>(value >> 16);
    out[2] = static_cast<unsigned char>(value >> 8);
    out[3] = static_cast<unsigned char>(value);
}

int PCTime::ReleaseZone(FILE* file) {
    if (!file || std::fclose(file) == 0) return 0;
    return PCError::ErrorHandling();
}

int PCTime::SetTimeZone_Glibc(int zone) {
    const bool dst = m_dst;
    // A footer beyond a day ("DEZ-25:00") is refused by python's zoneinfo
    // and misread by glibc: such a zone is no zone, and the file stays.
    const int64_t offset64 = int64_t{zone} + (dst ? 3600 : 0);
    const int64_t day = 86400;
    if (offset64 <= -day || offset64 >= day) {
        PCError::Set(PCErrorNumber::ERROR_INVALID_ARG, 0);
        return 0;
    }
    m_utc = zone;
    const int offset = static_cast<int>(offset64);
    unsigned char bytes[160];
    size_t length = ZoneBlock(bytes, false, offset, dst);
    length += ZoneBlock(bytes + length, true, offset, dst);
    length += ZoneFooter(reinterpret_cast<char*>(bytes + length), sizeof bytes - length, offset);

    // The path lies in a folder everyone may write: the new content goes to
    // a fresh file of our own (never through a link someone planted) that
    // replaces the path whole, so that no reader sees it half written.
    char temporary[] = "/tmp/QZR_TimeZone.XXXXXX";
    const int fd = mkostemp(temporary, O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        PCError::ErrorHandling();
        return 0;
    }
    FILE* file = fdopen(fd, "wb");
    if (!file) {
        PCError::ErrorHandling();
        close(fd);
        unlink(temporary);
        return 0;
    }
    const bool written = fchmod(fd, 0644) == 0 && std::fwrite(bytes, 1, length, file) == length &&
                         std::fflush(file) == 0 && fsync(fd) == 0 && !std::ferror(file);
    if (!written) PCError::ErrorHandling();
    if (ReleaseZone(file) != 0 || !written) {
        unlink(temporary);
        return 0;
    }
    if (rename(temporary, TIMEZONE_FILENAME) != 0) {
        PCError::ErrorHandling();
        unlink(temporary);
        return 0;
    }
    SyncFolder("/tmp");
    return 1;
}
