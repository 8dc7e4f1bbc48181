#ifndef QUORVEX_VELMAR_SCREEN_H
#define QUORVEX_VELMAR_SCREEN_H

#include <cstdint>
#include <memory>
#include <vector>

#include "Mutex.h"
#include "Rect.h"
#include "Variant.h"

namespace quorvex {
namespace application {
namespace velmar {

class OpenGLContext;

// The display: its surface size in pixels, the UI's logical rectangle
// drawn scaled onto it, the one GL context and the area waiting to be
// redrawn. Renders only on the thread that holds the context (the
// animation thread); until widgets exist a frame is the background.
class Screen {
public:
    // Pixel format of every surface on this platform: 32-bit premultiplied.
    static constexpr int kPixelFormat = 51;  // "BGRA32_PM"

    Screen(int32_t width, int32_t height, const Rect& logical);
    ~Screen();
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    // The context; made on first need (opening the window, current on the
    // calling thread) when create is true.
    std::shared_ptr<OpenGLContext> getGLContext(bool create);
    // Makes the context current on the calling thread or releases it.
    void setCurrent(bool current);
    // Releases the context and the calling thread's EGL state: the thread
    // that drew is about to end.
    void releaseThread();
    // One map: "name" "opengl", "runtime" the GL version.
    base::Variant libraryInfo();

    const Rect& getRect() const { return m_logical; }
    int32_t width() const { return m_width; }
    int32_t height() const { return m_height; }

    // Adds the logical rectangle to the area to redraw and asks for a
    // frame; any thread.
    void update(const Rect& rect);
    // One frame when something waits to be redrawn, else no GL call at
    // all. The thread holding the context only.
    void render();
    // Frames drawn so far.
    unsigned frames() const;
    // The frame as it would be drawn now, R,G,B,A bytes at the surface's
    // size, rows top first; empty unless the calling thread holds the
    // context.
    std::vector<uint8_t> grab();

private:
    void drawFrame(const std::shared_ptr<OpenGLContext>& context);

    base::Mutex m_mutex;
    const int32_t m_width;
    const int32_t m_height;
    const Rect m_logical;
    std::shared_ptr<OpenGLContext> m_context;
    Rect m_updateRect;
    unsigned m_frames = 0;
};

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif
