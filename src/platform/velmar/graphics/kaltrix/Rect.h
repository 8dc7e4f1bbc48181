#ifndef QUORVEX_KALTRIX_RECT_H
#define QUORVEX_KALTRIX_RECT_H

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <string>

namespace quorvex {
namespace application {
namespace velmar {

// An integer rectangle; empty when its width or height is not above 0.
struct Rect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;

    bool isEmpty() const { return width <= 0 || height <= 0; }
    bool operator==(const Rect& other) const {
        return x == other.x && y == other.y && width == other.width && height == other.height;
    }
    bool operator!=(const Rect& other) const { return !(*this == other); }

    // The common part; rectangles that only touch give a width or height of
    // 0, and (0, 0, 0, 0) when either is empty or they lie apart.
    Rect intersected(const Rect& other) const {
        if (isEmpty() || other.isEmpty()) return Rect();
        const int64_t right = std::min<int64_t>(int64_t(x) + width, int64_t(other.x) + other.width);
        const int64_t top = std::min<int64_t>(int64_t(y) + height, int64_t(other.y) + other.height);
        const int32_t left = std::max(x, other.x);
        const int32_t bottom = std::max(y, other.y);
        if (right < left || top < bottom) return Rect();
        return Rect{left, bottom, static_cast<int32_t>(right - left), static_cast<int32_t>(top - bottom)};
    }
    static Rect intersected(const Rect& a, const Rect& b) { return a.intersected(b); }

    // For uniting, a rectangle counts as empty only when it has neither
    // width nor height: a line still widens the union.
    bool isEmptyForUnite() const { return width <= 0 && height <= 0; }

    // Becomes the smallest rectangle holding both.
    void unite(const Rect& other) {
        if (isEmptyForUnite()) {
            *this = other;
            return;
        }
        if (other.isEmptyForUnite()) return;
        const int64_t left = std::min(x, other.x);
        const int64_t top = std::min(y, other.y);
        const int64_t right = std::max(int64_t(x) + width, int64_t(other.x) + other.width);
        const int64_t bottom = std::max(int64_t(y) + height, int64_t(other.y) + other.height);
        *this = Rect{int32_t(left), int32_t(top), clamp32(right - left), clamp32(bottom - top)};
    }
    Rect united(const Rect& other) const {
        Rect result = *this;
        result.unite(other);
        return result;
    }

    void translate(int32_t dx, int32_t dy) {
        x += dx;
        y += dy;
    }
    Rect translated(int32_t dx, int32_t dy) const { return Rect{x + dx, y + dy, width, height}; }

    // Scales by s so that the result covers every pixel the scaled
    // rectangle touches.
    void scaleOutward(float s) {
        const float sx = s * float(x);
        const float sy = s * float(y);
        const float fx = std::floor(sx);
        const float fy = std::floor(sy);
        const double w = std::ceil(double(s * float(width) + std::fabs(sx - fx)));
        const double h = std::ceil(double(s * float(height) + std::fabs(sy - fy)));
        *this = Rect{int32_t(fx), int32_t(fy), int32_t(w), int32_t(h)};
    }
    Rect scaledOutward(float s) const {
        Rect result = *this;
        result.scaleOutward(s);
        return result;
    }

    // "[x,y+wxh]".
    std::string toString() const { return format(false); }
    // The same, an unset (INT_MAX) member written "*".
    std::string toGeometryString() const { return format(true); }

private:
    static int32_t clamp32(int64_t value) { return int32_t(std::min<int64_t>(value, INT32_MAX)); }
    std::string format(bool unsetAsStar) const {
        auto item = [unsetAsStar](int32_t value) {
            return unsetAsStar && value == INT32_MAX ? std::string("*") : std::to_string(value);
        };
        return "[" + item(x) + "," + item(y) + "+" + item(width) + "x" + item(height) + "]";
    }
};

// An 8-bit RGBA colour, bytes in the order r, g, b, a.
struct Color {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
    uint8_t a = 0;

    // "#rrggbb[aa]", "#rgb[a]" or a colour name ("navy"); an unknown name
    // is opaque white, text with fewer than three hex values what was read.
    static Color fromString(const std::string& text);
    // The next colour of the debug outline cycle (maroon, red, ... lime):
    // advances index first, so a counter starting at 0 gives red.
    static Color nextDebugColor(int& index);
    bool operator==(const Color& other) const {
        return r == other.r && g == other.g && b == other.b && a == other.a;
    }
};

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif
