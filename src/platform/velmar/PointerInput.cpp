#include "PointerInput.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "Log.h"
#include "PlatformKaltrix.h"
#include "Time.h"
#include "TraceArea.h"
#include "XErrorHandlers.h"

namespace quorvex {
namespace application {
namespace velmar {

namespace {

// How often the thread looks for the window while it does not exist yet.
constexpr int kWindowPollMs = 50;
constexpr long kPointerMask = PointerMotionMask | ButtonPressMask | ButtonReleaseMask;

// The buttons held, one bit per button 1 to 3 (bit 0 the first).
uint32_t heldButtons(unsigned int state) {
    uint32_t held = 0;
    if (state & Button1Mask) held |= 1u;
    if (state & Button2Mask) held |= 2u;
    if (state & Button3Mask) held |= 4u;
    return held;
}

}  // namespace

unsigned long PointerInput::screenWindow() {
    return PlatformKaltrix::currentWindow();
}

std::string PointerInput::screenDisplay() {
    return PlatformKaltrix::displayName();
}

PointerInput::PointerInput(std::string display, WindowSource window, Sink sink)
    : m_displayName(std::move(display)), m_window(std::move(window)), m_sink(std::move(sink)) {}

PointerInput::~PointerInput() {
    stop();
}

bool PointerInput::start() {
    if (m_thread.joinable()) return true;
    XErrorHandlers::install();
    m_display = XOpenDisplay(m_displayName.c_str());
    if (!m_display) {
        base::Log::warn(TRACE_UI_ENGINE, "No pointer input: display %s does not open", m_displayName.c_str());
        return false;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        XCloseDisplay(m_display);
        m_display = nullptr;
        return false;
    }
    m_wakeRead = fds[0];
    m_wakeWrite = fds[1];
    m_stopping.store(false);
    m_thread = std::thread([this] { run(); });
    return true;
}

void PointerInput::stop() {
    if (!m_thread.joinable()) return;
    m_stopping.store(true);
    const char byte = 1;
    (void)!write(m_wakeWrite, &byte, 1);
    m_thread.join();
    m_watching.store(false);
    close(m_wakeRead);
    close(m_wakeWrite);
    m_wakeRead = m_wakeWrite = -1;
    XCloseDisplay(m_display);
    m_display = nullptr;
}

std::shared_ptr<InputEvent> PointerInput::translate(const _XEvent& event, uint64_t time) {
    switch (event.type) {
        case MotionNotify:
            return std::make_shared<MouseEvent>(MouseMove, event.xmotion.x, event.xmotion.y, 0,
                                                heldButtons(event.xmotion.state), time);
        case ButtonPress:
        case ButtonRelease: {
            const unsigned int button = event.xbutton.button;
            if (button < Button1 || button > Button3) return nullptr;
            // The state is the one before the event: the pressed button
            // joins the set, the released one leaves it.
            const uint32_t bit = 1u << (button - Button1);
            const uint32_t before = heldButtons(event.xbutton.state);
            const bool press = event.type == ButtonPress;
            return std::make_shared<MouseEvent>(press ? MousePress : MouseRelease, event.xbutton.x,
                                                event.xbutton.y, static_cast<int32_t>(button),
                                                press ? before | bit : before & ~bit, time);
        }
        default:
            return nullptr;
    }
}

void PointerInput::run() {
    Window window = 0;
    const int connection = ConnectionNumber(m_display);
    while (!m_stopping.load()) {
        if (!window) {
            window = m_window ? m_window() : 0;
            if (window) {
                XSelectInput(m_display, window, kPointerMask);
                XSync(m_display, False);
                m_watching.store(true);
            }
        }
        while (window && XPending(m_display) > 0) {
            XEvent event;
            XNextEvent(m_display, &event);
            // Only the last of a run of motions is worth a script event.
            if (event.type == MotionNotify) {
                XEvent later;
                while (XCheckTypedWindowEvent(m_display, window, MotionNotify, &later)) event = later;
            }
            if (std::shared_ptr<InputEvent> input = translate(event, base::Time::monoMS())) m_sink(input);
        }
        pollfd fds[2] = {{m_wakeRead, POLLIN, 0}, {connection, POLLIN, 0}};
        poll(fds, 2, window ? -1 : kWindowPollMs);
    }
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex
