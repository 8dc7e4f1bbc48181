#ifndef QUORVEX_BASE_TIME_H
#define QUORVEX_BASE_TIME_H

#include <cstdint>
#include <string>

namespace quorvex {
namespace base {

// A count of milliseconds: a duration, a point on the monotonic clock or a
// wall-clock date (since 1970-01-01T00:00:00Z). 0 means none: no time-out,
// no date.
class Time {
public:
    constexpr Time() : m_ms(0) {}
    constexpr explicit Time(uint64_t ms) : m_ms(ms) {}
    // Adds up without range checks: 25 hours is one day and one hour.
    constexpr Time(uint64_t days, uint64_t hours, uint64_t minutes, uint64_t seconds, uint64_t ms)
        : m_ms(days * 86400000 + hours * 3600000 + minutes * 60000 + seconds * 1000 + ms) {}

    uint64_t ms() const { return m_ms; }

    bool operator==(const Time& other) const { return m_ms == other.m_ms; }
    bool operator!=(const Time& other) const { return m_ms != other.m_ms; }
    bool operator<(const Time& other) const { return m_ms < other.m_ms; }
    bool operator<=(const Time& other) const { return m_ms <= other.m_ms; }
    bool operator>(const Time& other) const { return m_ms > other.m_ms; }
    bool operator>=(const Time& other) const { return m_ms >= other.m_ms; }
    Time operator+(const Time& other) const { return Time(m_ms + other.m_ms); }
    Time operator-(const Time& other) const { return Time(m_ms - other.m_ms); }
    Time& operator+=(const Time& other) {
        m_ms += other.m_ms;
        return *this;
    }
    Time& operator-=(const Time& other) {
        m_ms -= other.m_ms;
        return *this;
    }

    // The monotonic clock, scaled by the debugging rate multiplier. Never
    // blocks: it is on the path of every log line and time-out.
    static uint64_t monoMS();
    static Time mono();
    // The monoMS() reading that marks ms from now. It counts from the next
    // whole millisecond: monoMS() rounds down, so monoMS() + ms would be
    // reached up to 1 ms early. monoMS() itself for 0: due at once.
    static uint64_t monoDeadlineMS(uint64_t ms);
    // Restarts the scaled clock from the unscaled reading at this moment.
    static void setMultiplier(float multiplier);
    // The rate of the scaled clock: waits for a scaled span last it divided
    // by this on the unscaled clocks of the system.
    static float multiplier();
    // Tests on virtual time replace the monotonic reading (monoMS, mono,
    // MicroTime::now and the base of now) with their own clock, which then
    // ignores the multiplier; null restores the system clock.
    typedef uint64_t (*MonoSource)();
    static void setMonoSource(MonoSource source);

    // The wall clock: the monotonic clock plus the server-time offset, never
    // before 2014-06-01T00:00:00Z, and exactly that date until a current
    // time is set; a callback set with setCurrentTimeCallback replaces it.
    static Time now();
    // True when the offset to the monotonic clock changed. A time the
    // device had (its last saved one, its own clock echoed back) sets the
    // clock without making it the service's.
    static bool setCurrentTime(const Time& time);
    // The time a server answer carried: sets the clock as setCurrentTime
    // does, and from then on serverTimeKnown() holds.
    static bool setServerTime(const Time& time);
    // Whether the clock has been set from a server's answer since the start
    // (or the last resetServerTimeOffset).
    static bool serverTimeKnown();
    // The callback runs under the time lock and must not call now().
    static void setCurrentTimeCallback(Time (*callback)());
    static void resetServerTimeOffset();

    // The earliest date now() reports.
    static const Time EARLIEST;
    // mono() when the program started.
    static const Time MONO_STARTED;

    // An HTTP date, "Sun, 06 Nov 1994 08:49:37 GMT".
    std::string rfc1123() const;
    // Reads HTTP dates in the RFC 1123, RFC 850 and log layouts with a
    // numeric or named zone; Time(0) when the text is not accepted.
    static Time fromRFC1123(const std::string& text);
    // ctime text in local time, the newline replaced by a blank.
    std::string calendarTimeText() const;
    // "days:hours:minutes:seconds:milliseconds".
    std::string text() const;
    // "N days, N hours, N minutes, N seconds, N milliseconds".
    std::string longText() const;

private:
    uint64_t m_ms;
};

// Elapsed time on the unscaled monotonic clock, in fractional milliseconds.
class Stopwatch {
public:
    Stopwatch() { restart(); }

    void restart();
    double elapsed() const;

private:
    double m_start;
};

}  // namespace base
}  // namespace quorvex

#endif
