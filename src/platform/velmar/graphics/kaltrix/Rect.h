#ifndef QUORVEX_KALTRIX_RECT_H
#define QUORVEX_KALTRIX_RECT_H

#include <algorithm>
#include <cstdint>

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
};

// An 8-bit RGBA colour, bytes in the order r, g, b, a.
struct Color {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
    uint8_t a = 0;
};

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif
