// What ends the process when its X server refuses a request or goes away:
// the failure named on standard error, the farewell, status 1. Each case
// runs in a child on a connection of its own to the test's X server.
#include "XErrorHandlers.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

// After GoogleTest, whose names Xlib's macros (None, Bool) would replace.
#include <X11/Xlib.h>

#include <chrono>
#include <string>

#include "ChildProcess.h"

namespace {

using quorvex::test::ChildResult;
using quorvex::test::inChild;

void sayFarewell() {
    const char text[] = "farewell\n";
    (void)!write(STDERR_FILENO, text, sizeof text - 1);
}

void hangInFarewell() {
    sayFarewell();
    for (;;) pause();
}

// Opens a connection with the handlers in place; the child ends at once
// without a server.
Display* connect(void (*farewell)()) {
    XErrorHandlers::install();
    XErrorHandlers::setFarewell(farewell);
    Display* display = XOpenDisplay(nullptr);
    if (!display) _exit(98);
    return display;
}

TEST(XErrorHandlersTest, XFailuresEndTheProcessAfterTheFarewell) {
    const struct {
        const char* name;
        void (*body)();
        const char* message;
    } cases[] = {
        {"a refused request",
         [] {
             Display* display = connect(&sayFarewell);
             XMapWindow(display, 0x1fffffff);  // no such window
             XSync(display, False);
         },
         "refused a request: BadWindow"},
        {"a lost connection",
         [] {
             Display* display = connect(&sayFarewell);
             shutdown(ConnectionNumber(display), SHUT_RDWR);
             XSync(display, False);
         },
         "is lost: the UI ends"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ChildResult result = inChild(c.body);
        EXPECT_EQ(1, result.status);
        const size_t named = result.err.find(c.message);
        ASSERT_NE(std::string::npos, named) << result.err;
        // The display is named, and the farewell comes after the message.
        EXPECT_NE(std::string::npos, result.err.find("display " + std::string(std::getenv("DISPLAY"))))
            << result.err;
        EXPECT_NE(std::string::npos, result.err.find("farewell\n", named)) << result.err;
    }
}

TEST(XErrorHandlersTest, AFarewellThatHangsIsNotWaitedFor) {
    const auto began = std::chrono::steady_clock::now();
    const ChildResult result = inChild([] {
        Display* display = connect(&hangInFarewell);
        shutdown(ConnectionNumber(display), SHUT_RDWR);
        XSync(display, False);
    });
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(1, result.status);
    EXPECT_NE(std::string::npos, result.err.find("farewell\n")) << result.err;
    EXPECT_GE(took, std::chrono::milliseconds(XErrorHandlers::kFarewellMs));
    EXPECT_LT(took, std::chrono::milliseconds(XErrorHandlers::kFarewellMs + 20000));
}

}  // namespace
