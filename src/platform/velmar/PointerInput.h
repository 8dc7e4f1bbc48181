#ifndef QUORVEX_VELMAR_POINTERINPUT_H
#define QUORVEX_VELMAR_POINTERINPUT_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "PointerEvent.h"

// Xlib's own types, declared here so that users of this header stay free of
// Xlib's macros.
struct _XDisplay;
union _XEvent;

namespace quorvex {
namespace application {
namespace velmar {

// The mouse of the screen's X window: a thread with an X connection of its
// own selects pointer motion and button events on the window and turns
// each into a MouseEvent (positions in window pixels, the output pixels of
// the screen) handed to the sink. Runs of motion are merged into their
// last position; wheel buttons (4 to 7) are not mouse presses and are
// dropped.
class PointerInput {
public:
    using Sink = std::function<void(std::shared_ptr<InputEvent>)>;
    // The X window to watch; 0 until it exists.
    using WindowSource = std::function<unsigned long()>;

    // The window of the screen's drawing platform, and its X display.
    static unsigned long screenWindow();
    static std::string screenDisplay();

    PointerInput(std::string display, WindowSource window, Sink sink);
    // Stops the thread and closes the connection.
    ~PointerInput();
    PointerInput(const PointerInput&) = delete;
    PointerInput& operator=(const PointerInput&) = delete;

    // Starts watching; false when the display does not open (nothing is
    // read then).
    bool start();
    // Ends the thread; the sink is not called afterwards. Idempotent.
    void stop();
    // Whether events of the window are being selected and read now.
    bool watching() const { return m_watching.load(); }

    // The event for one X event, null for events that give none.
    static std::shared_ptr<InputEvent> translate(const _XEvent& event, uint64_t time);

private:
    void run();

    std::string m_displayName;
    WindowSource m_window;
    Sink m_sink;
    _XDisplay* m_display = nullptr;
    int m_wakeRead = -1;
    int m_wakeWrite = -1;
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_watching{false};
    std::thread m_thread;
};

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif
