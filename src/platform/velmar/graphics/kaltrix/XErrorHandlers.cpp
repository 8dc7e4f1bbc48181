#include "XErrorHandlers.h"

#include <X11/Xlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "Log.h"
#include "TraceArea.h"

namespace {

std::atomic<void (*)()> s_farewell{nullptr};
std::atomic<bool> s_ending{false};

}  // namespace

void XErrorHandlers::endProcess(const char* text) {
    if (s_ending.exchange(true)) {
        // Another thread already ends the process: wait here for it rather
        // than return into Xlib, which would call exit().
        for (;;) pause();
    }
    // Nothing on the way out is waited for longer than this: not the log
    // (whose sinks take locks), not a farewell the framework does not take.
    std::thread([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(XErrorHandlers::kFarewellMs));
        _exit(1);
    }).detach();
    std::fprintf(stderr, "%s\n", text);
    std::fflush(stderr);
    quorvex::base::Log::error(TRACE_VELMAR_GRAPHICS, "%s", text);
    if (void (*farewell)() = s_farewell.load()) farewell();
    _exit(1);
}

namespace {

int onIoError(Display* display) {
    char text[256];
    std::snprintf(text, sizeof text, "The X server of display %s is lost: the UI ends",
                  DisplayString(display));
    XErrorHandlers::endProcess(text);
}

int onError(Display* display, XErrorEvent* error) {
    char description[128] = "";
    XGetErrorText(display, error->error_code, description, sizeof description);
    char text[384];
    std::snprintf(
        text, sizeof text,
        "The X server of display %s refused a request: %s (request %u.%u, resource 0x%lx): the UI ends",
        DisplayString(display), description, static_cast<unsigned>(error->request_code),
        static_cast<unsigned>(error->minor_code), error->resourceid);
    XErrorHandlers::endProcess(text);
}

}  // namespace

void XErrorHandlers::install() {
    static const bool installed = [] {
        XSetIOErrorHandler(&onIoError);
        XSetErrorHandler(&onError);
        return true;
    }();
    (void)installed;
}

void XErrorHandlers::setFarewell(void (*farewell)()) {
    s_farewell.store(farewell);
}
