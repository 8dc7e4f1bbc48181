#include "Time.h"

#include <atomic>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "Log.h"
#include "Mutex.h"

namespace quorvex {
namespace base {
namespace {

timespec monotonicNow() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

std::atomic<Time::MonoSource> monoSource{nullptr};

uint64_t unscaledMonoMS() {
    if (const Time::MonoSource source = monoSource.load()) return source();
    const timespec now = monotonicNow();
    return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}

double fractionalMonoMS() {
    const timespec now = monotonicNow();
    return static_cast<double>(now.tv_sec) * 1000 + static_cast<double>(now.tv_nsec) / 1000000;
}

// Published without a lock so that monoMS never waits for a writer: the
// base is stored while the multiplier is 1.0, when readers ignore it.
std::atomic<float> rate{1.0f};
std::atomic<uint64_t> multiplierBase{0};

// The wall-clock state, built on first use so that code running during
// static initialisation may already ask for the time.
struct WallClock {
    Mutex mutex{MutexRank_Time, "Time"};
    bool known = false;
    bool fromServer = false;
    int64_t offset = 0;
    Time (*callback)() = nullptr;
};

WallClock& wallClock() {
    static WallClock clock;
    return clock;
}

const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// The accepted layouts: day, month name, year, hour, minute, second, then the
// zone token between the two %n positions.
const char* const kLayouts[] = {
    "%d/%3s/%d %d:%d:%d %n%*[+-0123456789UTGMESDCP]%n",
    "%d %3s %d %d:%d:%d %n%*[+-0123456789UTGMESDCP]%n",
    "%*3s, %d %3s %d %d:%d:%d %n%*[+-0123456789UTGMESDCP]%n",
    "%*3s, %d-%3s-%d %d:%d:%d %n%*[+-0123456789UTGMESDCP]%n",
    "%d-%3s-%d %d:%d:%d %n%*[+-0123456789UTGMESDCP]%n",
};

struct NamedZone {
    const char* name;
    int offset;
};

const NamedZone kNamedZones[] = {{"GMT", 0},      {"EDT", -14400}, {"EST", -18000},
                                 {"CDT", -18000}, {"CST", -21600}, {"MDT", -21600},
                                 {"MST", -25200}, {"PDT", -25200}, {"PST", -28800}};

// The zone's offset from UTC in seconds; false when the token is no zone.
bool zoneOffset(const std::string& zone, int* offset) {
    if (zone.size() == 5 && (zone[0] == '+' || zone[0] == '-')) {
        if (zone.find_first_not_of("0123456789", 1) != std::string::npos) return false;
        const int number = std::stoi(zone.substr(1));
        *offset = (zone[0] == '-' ? -1 : 1) * (number / 100 * 3600 + number % 100 * 60);
        return true;
    }
    if (zone == "UT") {
        *offset = 0;
        return true;
    }
    for (const NamedZone& named : kNamedZones) {
        if (zone == named.name) {
            *offset = named.offset;
            return true;
        }
    }
    return false;
}

// Sets the wall clock to time; fromServer marks it as the service's.
bool setWallClock(const Time& time, bool fromServer) {
    const uint64_t reading = unscaledMonoMS();
    WallClock& clock = wallClock();
    ScopedMutex lock(clock.mutex);
    clock.known = true;
    clock.fromServer = clock.fromServer || fromServer;
    const int64_t offset = static_cast<int64_t>(time.ms() - reading);
    if (offset == clock.offset) return false;
    clock.offset = offset;
    return true;
}

}  // namespace

const Time Time::EARLIEST(1401580800000);
const Time Time::MONO_STARTED = Time::mono();

uint64_t Time::monoMS() {
    const uint64_t unscaled = unscaledMonoMS();
    const float scale = rate.load();
    if (scale == 1.0f || monoSource.load()) return unscaled;
    const uint64_t base = multiplierBase.load();
    return base + static_cast<uint64_t>(scale * static_cast<float>(unscaled - base));
}

uint64_t Time::monoDeadlineMS(uint64_t ms) {
    if (ms == 0) return monoMS();  // due at once, not at the next millisecond
    // A replaced clock reads whole milliseconds.
    if (const Time::MonoSource source = monoSource.load()) return source() + ms;
    const float scale = rate.load();
    if (scale == 1.0f) {
        const timespec now = monotonicNow();
        return static_cast<uint64_t>(now.tv_sec) * 1000 +
               (static_cast<uint64_t>(now.tv_nsec) + 999999) / 1000000 + ms;
    }
    const double base = static_cast<double>(multiplierBase.load());
    return static_cast<uint64_t>(std::ceil(base + scale * (fractionalMonoMS() - base))) + ms;
}

Time Time::mono() {
    return Time(monoMS());
}

void Time::setMultiplier(float value) {
    rate.store(1.0f);
    multiplierBase.store(monoMS());
    rate.store(value);
}

float Time::multiplier() {
    return rate.load();
}

void Time::setMonoSource(MonoSource source) {
    monoSource.store(source);
}

Time Time::now() {
    WallClock& clock = wallClock();
    ScopedMutex lock(clock.mutex);
    if (clock.callback) return clock.callback();
    if (!clock.known) return EARLIEST;
    const Time corrected(unscaledMonoMS() + static_cast<uint64_t>(clock.offset));
    return corrected > EARLIEST ? corrected : EARLIEST;
}

bool Time::setCurrentTime(const Time& time) {
    return setWallClock(time, false);
}

bool Time::setServerTime(const Time& time) {
    return setWallClock(time, true);
}

bool Time::serverTimeKnown() {
    WallClock& clock = wallClock();
    ScopedMutex lock(clock.mutex);
    return clock.fromServer;
}

void Time::setCurrentTimeCallback(Time (*callback)()) {
    WallClock& clock = wallClock();
    ScopedMutex lock(clock.mutex);
    clock.callback = callback;
}

void Time::resetServerTimeOffset() {
    WallClock& clock = wallClock();
    ScopedMutex lock(clock.mutex);
    clock.offset = 0;
    clock.known = false;
    clock.fromServer = false;
}

// HTTP dates are GMT whatever the local zone, with English names whatever
// the locale.
std::string Time::rfc1123() const {
    const time_t seconds = static_cast<time_t>(m_ms / 1000);
    tm broken;
    if (!gmtime_r(&seconds, &broken)) return std::string();
    char buffer[64];
    snprintf(buffer, sizeof(buffer), "%s, %02d %s %04d %02d:%02d:%02d GMT", kWeekdays[broken.tm_wday],
             broken.tm_mday, kMonths[broken.tm_mon], broken.tm_year + 1900, broken.tm_hour, broken.tm_min,
             broken.tm_sec);
    return buffer;
}

Time Time::fromRFC1123(const std::string& text) {
    tm broken;
    memset(&broken, 0, sizeof(broken));
    char month[4] = {0};
    int zoneStart = -1;
    int zoneEnd = -1;
    bool matched = false;
    for (const char* layout : kLayouts) {
        zoneStart = zoneEnd = -1;
        if (sscanf(text.c_str(), layout, &broken.tm_mday, month, &broken.tm_year, &broken.tm_hour,
                   &broken.tm_min, &broken.tm_sec, &zoneStart, &zoneEnd) == 6) {
            matched = true;
            break;
        }
    }
    if (!matched) return Time(0);

    int monthIndex = 0;
    while (monthIndex < 12 && strcmp(month, kMonths[monthIndex]) != 0) ++monthIndex;
    if (monthIndex == 12) return Time(0);
    broken.tm_mon = monthIndex;

    // Two-digit years 00 to 69 are 2000 to 2069, 70 to 99 are 1970 to 1999.
    if (broken.tm_year > 1900)
        broken.tm_year -= 1900;
    else if (broken.tm_year <= 69)
        broken.tm_year += 100;

    if (zoneStart < 0 || zoneEnd <= zoneStart) return Time(0);
    int offset = 0;
    if (!zoneOffset(text.substr(zoneStart, zoneEnd - zoneStart), &offset)) return Time(0);

    // timegm reads the fields as UTC, so the local zone plays no part.
    const time_t utc = timegm(&broken);
    const long long seconds = static_cast<long long>(utc) - offset;
    if (utc == static_cast<time_t>(-1) || seconds < 0) {
        Log::error(TRACE_SYSTEM, "Bad RFC1123 date: %s (%lld, %lld, %d, %d)", text.c_str(), seconds,
                   static_cast<long long>(utc), offset, 0);
        return Time(0);
    }
    return Time(static_cast<uint64_t>(seconds) * 1000);
}

std::string Time::calendarTimeText() const {
    const time_t seconds = static_cast<time_t>(m_ms / 1000);
    char buffer[64];
    if (!ctime_r(&seconds, buffer)) return std::string();
    std::string result(buffer);
    if (result.size() > 24 && result[24] == '\n') result[24] = ' ';
    return result;
}

std::string Time::text() const {
    char buffer[64];
    snprintf(buffer, sizeof(buffer), "%" PRIu64 ":%" PRIu64 ":%" PRIu64 ":%" PRIu64 ":%" PRIu64,
             m_ms / 86400000, m_ms / 3600000 % 24, m_ms / 60000 % 60, m_ms / 1000 % 60, m_ms % 1000);
    return buffer;
}

std::string Time::longText() const {
    char buffer[128];
    snprintf(buffer, sizeof(buffer),
             "%" PRIu64 " days, %" PRIu64 " hours, %" PRIu64 " minutes, %" PRIu64 " seconds, %" PRIu64
             " milliseconds",
             m_ms / 86400000, m_ms / 3600000 % 24, m_ms / 60000 % 60, m_ms / 1000 % 60, m_ms % 1000);
    return buffer;
}

void Stopwatch::restart() {
    m_start = fractionalMonoMS();
}

double Stopwatch::elapsed() const {
    return fractionalMonoMS() - m_start;
}

}  // namespace base
}  // namespace quorvex
