#ifndef QUORVEX_VELMAR_POINTEREVENT_H
#define QUORVEX_VELMAR_POINTEREVENT_H

#include <cstdint>
#include <vector>

#include "KeyEvent.h"

namespace quorvex {
namespace application {
namespace velmar {

// The input types beyond keys, as the script's "inputEvent" names them.
enum PointerEventType {
    MouseMove = 4,
    MousePress = 5,
    MouseRelease = 6,
    MouseChange = 7,
    TouchMove = 8,
    TouchPress = 9,
    TouchRelease = 10,
};

// A mouse move, press or release at a position in output pixels.
class MouseEvent : public InputEvent {
public:
    MouseEvent(int type, int32_t x, int32_t y, int32_t button, uint32_t buttons, uint64_t time)
        : InputEvent(type, time), x(x), y(y), button(button), buttons(buttons) {}
    std::string describe() const override { return "MouseEvent"; }

    const int32_t x;
    const int32_t y;
    const int32_t button;
    const uint32_t buttons;
};

// The pointer was shown or hidden.
class MouseChangeEvent : public InputEvent {
public:
    MouseChangeEvent(bool visible, uint64_t time) : InputEvent(MouseChange, time), visible(visible) {}
    std::string describe() const override { return "MouseChangeEvent"; }

    const bool visible;
};

// A touch move, press or release with the points touched now.
class TouchEvent : public InputEvent {
public:
    struct Point {
        int32_t id;
        int32_t x;
        int32_t y;
        float pressure;
    };
    TouchEvent(int type, std::vector<Point> points, uint64_t time)
        : InputEvent(type, time), points(std::move(points)) {}
    std::string describe() const override { return "TouchEvent"; }

    const std::vector<Point> points;
};

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif
