#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "PointerInput.h"
#include "WaitFor.h"

// After gtest, whose own names Xlib's macros would rewrite.
#include <X11/Xlib.h>

namespace quorvex {
namespace application {
namespace velmar {
namespace test {
namespace {

struct Seen {
    int type;
    int32_t x;
    int32_t y;
    int32_t button;
    uint32_t buttons;
    bool operator==(const Seen& other) const {
        return type == other.type && x == other.x && y == other.y && button == other.button &&
               buttons == other.buttons;
    }
};

std::ostream& operator<<(std::ostream& out, const Seen& seen) {
    return out << "{" << seen.type << " " << seen.x << "," << seen.y << " button " << seen.button
               << " buttons " << seen.buttons << "}";
}

XEvent pointerEvent(int type, unsigned int button, unsigned int state) {
    XEvent event{};
    event.type = type;
    if (type == MotionNotify) {
        event.xmotion.x = 11;
        event.xmotion.y = 22;
        event.xmotion.state = state;
    } else {
        event.xbutton.x = 11;
        event.xbutton.y = 22;
        event.xbutton.button = button;
        event.xbutton.state = state;
    }
    return event;
}

// The X state names the buttons held before the event: a press adds its
// button to the set, a release takes it out; wheel clicks and other events
// give nothing.
TEST(PointerInputTest, TranslatesPointerEvents) {
    struct Case {
        const char* name;
        int xType;
        unsigned int button;
        unsigned int state;
        bool gives;
        Seen expected;
    };
    const Case cases[] = {
        {"move", MotionNotify, 0, 0, true, {MouseMove, 11, 22, 0, 0}},
        {"drag", MotionNotify, 0, Button1Mask | Button3Mask, true, {MouseMove, 11, 22, 0, 5}},
        {"press left", ButtonPress, Button1, 0, true, {MousePress, 11, 22, 1, 1}},
        {"press right while left", ButtonPress, Button3, Button1Mask, true, {MousePress, 11, 22, 3, 5}},
        {"release left", ButtonRelease, Button1, Button1Mask, true, {MouseRelease, 11, 22, 1, 0}},
        {"release middle of two",
         ButtonRelease,
         Button2,
         Button1Mask | Button2Mask,
         true,
         {MouseRelease, 11, 22, 2, 1}},
        {"wheel", ButtonPress, Button4, 0, false, {}},
        {"wheel release", ButtonRelease, Button5, 0, false, {}},
        {"key", KeyPress, 0, 0, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const XEvent event = pointerEvent(c.xType, c.button, c.state);
        const std::shared_ptr<InputEvent> input = PointerInput::translate(event, 1234);
        ASSERT_EQ(c.gives, input != nullptr);
        if (!input) continue;
        const auto* mouse = dynamic_cast<const MouseEvent*>(input.get());
        ASSERT_NE(nullptr, mouse);
        EXPECT_EQ(c.expected, (Seen{mouse->type(), mouse->x, mouse->y, mouse->button, mouse->buttons}));
        EXPECT_EQ(1234u, mouse->time());
    }
}

TEST(PointerInputTest, NoDisplayNoThread) {
    PointerInput input(
        ":97", [] { return 0ul; }, [](std::shared_ptr<InputEvent>) { FAIL(); });
    EXPECT_FALSE(input.start());
    EXPECT_FALSE(input.watching());
    input.stop();
}

// Real pointer events on a window of the test's X server, made by the
// xdotool program: the reader finds the window once it exists and hands
// every move, press and release over, until it is stopped.
TEST(PointerInputTest, ReadsTheWindowsPointer) {
    if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(nullptr, display);
    const Window root = DefaultRootWindow(display);
    const Window window = XCreateSimpleWindow(display, root, 0, 0, 320, 200, 0, 0, 0);
    XMapWindow(display, window);
    XSync(display, False);

    std::mutex mutex;
    std::vector<Seen> seen;
    std::atomic<Window> shown{0};
    PointerInput input(
        DisplayString(display), [&shown] { return static_cast<unsigned long>(shown.load()); },
        [&](std::shared_ptr<InputEvent> event) {
            const auto* mouse = dynamic_cast<const MouseEvent*>(event.get());
            ASSERT_NE(nullptr, mouse);
            std::lock_guard<std::mutex> lock(mutex);
            seen.push_back({mouse->type(), mouse->x, mouse->y, mouse->button, mouse->buttons});
        });
    ASSERT_TRUE(input.start());
    // The window appears after the reader started looking for it.
    EXPECT_FALSE(input.watching());
    shown.store(window);
    ASSERT_TRUE(quorvex::test::waitFor([&] { return input.watching(); }));

    ASSERT_EQ(0, std::system("xdotool mousemove 30 40 click 3 mousemove 50 60"));
    auto count = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return seen.size();
    };
    ASSERT_TRUE(quorvex::test::waitFor(
        [&] {
            std::lock_guard<std::mutex> lock(mutex);
            return !seen.empty() && seen.back() == (Seen{MouseMove, 50, 60, 0, 0});
        },
        10000))
        << ::testing::PrintToString(seen);
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Moves may be merged, so only the order of the distinct events is fixed.
        std::vector<Seen> distinct;
        for (const Seen& event : seen)
            if (event.type != MouseMove || event.x == 30 || event.x == 50) distinct.push_back(event);
        const std::vector<Seen> expected = {{MouseMove, 30, 40, 0, 0},
                                            {MousePress, 30, 40, 3, 4},
                                            {MouseRelease, 30, 40, 3, 0},
                                            {MouseMove, 50, 60, 0, 0}};
        EXPECT_EQ(expected, distinct);
    }

    input.stop();
    const size_t after = count();
    ASSERT_EQ(0, std::system("xdotool mousemove 70 80 click 1"));
    XSync(display, False);
    EXPECT_EQ(after, count());
    XDestroyWindow(display, window);
    XCloseDisplay(display);
}

}  // namespace
}  // namespace test
}  // namespace velmar
}  // namespace application
}  // namespace quorvex
