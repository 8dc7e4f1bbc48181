#include "WDateTime.h"

#include <cstdio>
#include <ctime>

namespace W {

namespace {

// Digits at text[pos..pos+count), or -1.
int digits(const std::string& text, size_t pos, size_t count) {
    if (pos + count > text.size()) return -1;
    int value = 0;
    for (size_t i = pos; i < pos + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool leap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// The date and time of text in the form of formats 0, 2 and 3, as seconds
// since 1970 read as UTC; false when it is not of that form.
bool readDateTime(const std::string& text, int64_t& seconds) {
    std::string t = text;
    if (!t.empty() && t.back() == 'Z') t.pop_back();
    if (t.size() != 19 || t[4] != '-' || t[7] != '-' || (t[10] != ' ' && t[10] != 'T') || t[13] != ':' ||
        t[16] != ':')
        return false;
    const int y = digits(t, 0, 4), mo = digits(t, 5, 2), d = digits(t, 8, 2);
    const int h = digits(t, 11, 2), mi = digits(t, 14, 2), s = digits(t, 17, 2);
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (y < 0 || mo < 1 || mo > 12 || d < 1 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 60)
        return false;
    if (d > kDays[mo - 1] + (mo == 2 && leap(y) ? 1 : 0)) return false;
    seconds = daysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 + h * 3600 +
              mi * 60 + s;
    return true;
}

// "+hh:mm" or "-hh:mm", optionally ":ss".
bool readDistance(const std::string& text, int& sign, WTime& span) {
    if ((text.size() != 6 && text.size() != 9) || (text[0] != '+' && text[0] != '-') || text[3] != ':')
        return false;
    if (text.size() == 9 && text[6] != ':') return false;
    const int h = digits(text, 1, 2), m = digits(text, 4, 2), s = text.size() == 9 ? digits(text, 7, 2) : 0;
    if (h < 0 || m < 0 || s < 0) return false;
    span = WTime(h, m, s);
    sign = text[0] == '-' ? -1 : 1;
    return span.isValid();
}

std::string twoDigits(int value) {
    const char text[3] = {static_cast<char>('0' + value / 10 % 10), static_cast<char>('0' + value % 10), 0};
    return text;
}

std::string offsetText(int sign, const WTime& span) {
    std::string text =
        std::string(sign < 0 ? "-" : "+") + twoDigits(span.hours()) + ":" + twoDigits(span.minutes());
    if (span.seconds() != 0) text += ":" + twoDigits(span.seconds());
    return text;
}

}  // namespace

WTime::WTime(int hours, int minutes, int seconds) {
    if (hours < 0 || hours > 99 || minutes < 0 || minutes > 59 || seconds < 0 || seconds > 59) return;
    m_valid = true;
    m_hours = hours;
    m_minutes = minutes;
    m_seconds = seconds;
}

WDateTime WDateTime::fromString(const std::string& text, int dateFormat, int timeZone) {
    WDateTime result;
    if ((dateFormat == 0 && timeZone == 0) || (dateFormat == 2 && timeZone == 1) ||
        (dateFormat == 3 && timeZone == 0)) {
        if (!readDateTime(text, result.m_seconds)) return WDateTime();
        result.m_valid = true;
        if (dateFormat != 3) result.m_offsetTime = WTime(0, 0, 0);
    } else if (dateFormat == 4 && timeZone == -1) {
        if (!readDistance(text, result.m_offsetSign, result.m_offsetTime)) return WDateTime();
        result.m_valid = true;
        result.m_distance = true;
    }
    return result;
}

WDateTime WDateTime::fromTime_t(time_t seconds) {
    WDateTime result;
    result.m_valid = true;
    result.m_seconds = static_cast<int64_t>(seconds);
    result.m_offsetTime = WTime(0, 0, 0);
    return result;
}

WDateTime WDateTime::toUTC() const {
    if (!m_valid || m_distance) return *this;
    WDateTime result = *this;
    result.m_offsetSign = 1;
    result.m_offsetTime = WTime(0, 0, 0);
    return result;
}

std::string WDateTime::toString() const {
    if (!m_valid) return std::string();
    if (m_distance) return offsetText(m_offsetSign, m_offsetTime);
    const int64_t shift = m_offsetSign * m_offsetTime.toSeconds();
    const time_t when = static_cast<time_t>(m_seconds + shift);
    struct tm parts;
    if (!gmtime_r(&when, &parts)) return std::string();
    // Room for any int the fields could hold.
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    if (!m_offsetTime.isValid()) return text;
    if (m_offsetTime.toSeconds() == 0) return std::string(text) + "Z";
    return text + offsetText(m_offsetSign, m_offsetTime);
}

}  // namespace W
