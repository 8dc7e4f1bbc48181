#ifndef BRASTLE_WDATETIME_H
#define BRASTLE_WDATETIME_H

#include <cstdint>
#include <ctime>
#include <string>

namespace W {

// A span of hours, minutes and seconds, such as a time zone's distance from
// UTC; the default span is invalid.
class WTime {
public:
    WTime() = default;
    // Invalid unless 0 <= hours <= 99 and minutes and seconds lie in 0..59.
    WTime(int hours, int minutes, int seconds);
    bool isValid() const { return m_valid; }
    int hours() const { return m_hours; }
    int minutes() const { return m_minutes; }
    int seconds() const { return m_seconds; }
    // The span in seconds; 0 when invalid.
    int64_t toSeconds() const { return m_valid ? m_hours * 3600 + m_minutes * 60 + m_seconds : 0; }

private:
    bool m_valid = false;
    int m_hours = 0;
    int m_minutes = 0;
    int m_seconds = 0;
};

// A point in time as a provider's answer gave it, with the distance from UTC
// (the offset: a sign and a WTime) in which it is shown.
//
// The text forms, by date format and time zone number:
//   format 0, zone 0:  "YYYY-MM-DD hh:mm:ss" or "YYYY-MM-DDThh:mm:ss", an
//                      optional trailing "Z"; UTC.
//   format 2, zone 1:  the same text; UTC (offset +00:00).
//   format 3, zone 0:  the same text; a wall-clock time whose offset is not
//                      known (the offset time stays invalid).
//   format 4, zone -1: "+hh:mm" or "-hh:mm" (also with ":ss"): no point in
//                      time but a distance from UTC; valid, with that offset.
// Any other text or pair gives an invalid date-time with no offset.
// toString() writes "YYYY-MM-DDThh:mm:ssZ" for offset +00:00,
// "YYYY-MM-DDThh:mm:ss+hh:mm" (the wall-clock time at that offset) for
// another offset, "YYYY-MM-DDThh:mm:ss" when the offset is not known, "+hh:mm"
// for a distance, and "" when invalid.
class WDateTime {
public:
    WDateTime() = default;
    static WDateTime fromString(const std::string& text, int dateFormat, int timeZone);
    // The instant, shown in UTC.
    static WDateTime fromTime_t(time_t seconds);
    bool isValid() const { return m_valid; }
    // Seconds since 1970 (UTC) of the instant (of the wall-clock time read
    // as UTC when the offset is not known); 0 when invalid or a distance.
    int64_t toSeconds() const { return m_valid ? m_seconds : 0; }
    std::string toString() const;

    // +1 or -1; +1 when no offset is set.
    int getOffsetSign() const { return m_offsetSign; }
    // The offset's span; invalid when no offset is set.
    const WTime& getOffsetTime() const { return m_offsetTime; }
    // Shows the same instant at another offset (an invalid time keeps it
    // for later); a sign other than -1 counts as +1.
    void setOffset(int sign, const WTime& time) {
        setOffsetSign(sign);
        setOffsetTime(time);
    }
    void setOffsetSign(int sign) { m_offsetSign = sign < 0 ? -1 : 1; }
    void setOffsetTime(const WTime& time) { m_offsetTime = time; }
    // The same instant shown in UTC; a wall-clock time of unknown offset is
    // taken as UTC. A distance or an invalid time comes back unchanged.
    WDateTime toUTC() const;

private:
    bool m_valid = false;
    // A distance from UTC (format 4) rather than a point in time.
    bool m_distance = false;
    int64_t m_seconds = 0;
    int m_offsetSign = 1;
    WTime m_offsetTime;
};

// Pixel size; the default size is invalid (-1 by -1).
class WSize {
public:
    WSize() = default;
    WSize(int width, int height) : m_width(width), m_height(height) {}
    int width() const { return m_width; }
    int height() const { return m_height; }
    bool isValid() const { return m_width >= 0 && m_height >= 0; }

private:
    int m_width = -1;
    int m_height = -1;
};

}  // namespace W

#endif
