#ifndef BRASTLE_WDATETIME_H
#define BRASTLE_WDATETIME_H

#include <cstdint>
#include <string>

namespace W {

// A point in time as a provider's answer gave it.
class WDateTime {
public:
    WDateTime() = default;
    // Date format 0: "YYYY-MM-DD hh:mm:ss" or "YYYY-MM-DDThh:mm:ss", an
    // optional trailing "Z"; time zone 0: the text is UTC. Any other text or
    // format gives an invalid time.
    static WDateTime fromString(const std::string& text, int dateFormat, int timeZone);
    bool isValid() const { return m_valid; }
    // Seconds since 1970 (UTC); 0 when invalid.
    int64_t toSeconds() const { return m_seconds; }
    // "YYYY-MM-DDThh:mm:ssZ"; "" when invalid.
    std::string toString() const;

private:
    bool m_valid = false;
    int64_t m_seconds = 0;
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
