#ifndef QUORVEX_VELMAR_SCREEN_H
#define QUORVEX_VELMAR_SCREEN_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Mutex.h"
#include "Rect.h"
#include "Variant.h"

namespace quorvex {
namespace application {
namespace velmar {

class GraphicsEngine;
class OpenGLContext;
class Style;
class Surface;
class Widget;

// The display: its surface size in pixels, the UI's logical rectangle
// drawn scaled onto it, the one GL context, the root tree (the script's
// UI) and the overlay tree above it (the splash, debug rectangles), and
// the area waiting to be redrawn. Renders only on the thread that holds
// the context (the animation thread). Lock order: the widget mutex, then
// the screen mutex.
class Screen {
public:
    // Pixel format of every surface on this platform: 32-bit premultiplied.
    static constexpr int kPixelFormat = 51;  // "BGRA32_PM"

    // width x height: the display's pixels; logical: the UI's rectangle.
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
    // The display's size in pixels.
    int32_t width() const { return m_width; }
    int32_t height() const { return m_height; }

    // Adds rect to the area to redraw and asks for a pass; any thread. An
    // empty rect only asks for the pass. widget names the asker in logs.
    void update(const Rect& rect, const std::shared_ptr<Widget>& widget = nullptr);
    // The render pass: prepares both trees and, when anything within the
    // screen is dirty, clears and redraws the whole screen and presents
    // it; otherwise no GL call at all. On the thread holding the context;
    // elsewhere it only asks the animation thread for a pass.
    void render();
    // Passes that drew.
    unsigned frames() const;
    // Passes, drawn or not.
    int32_t renderCount() const;

    void setRoot(const std::shared_ptr<Widget>& widget);
    void setOverlay(const std::shared_ptr<Widget>& widget);
    std::shared_ptr<Widget> root() const;
    std::shared_ptr<Widget> overlay() const;
    // A debug rectangle in the overlay (a transparent colour gives a
    // translucent blue); an empty rect clears the overlay and gives none.
    std::shared_ptr<Widget> addOverlay(const Rect& rect, const Color& color);
    // The root drawn into a new surface of the logical size; none without
    // a root. Off the GL thread the animation thread draws it while the
    // caller, holding no widget lock, waits a bounded time.
    std::shared_ptr<Surface> grab();
    // How long a thread without the GL context waits for a grab (the
    // screen's or a widget's) drawn on the animation thread.
    static constexpr int kGrabTimeoutMs = 5000;
    // What a viewer sees (root and overlay) at the logical size as R,G,B,A
    // bytes, rows top first, unpremultiplied; empty unless the calling
    // thread holds the context.
    std::vector<uint8_t> grabPixels();
    // Visible widgets under the point, top-most first, the root last.
    std::vector<std::shared_ptr<Widget>> widgetsAt(int32_t x, int32_t y);
    void setSplashShown(bool shown);
    bool splashShown() const;
    // Drops root and overlay without calling anything on them.
    void releaseWidgets();
    // A fresh start for a new or reloaded UI: no root (so the splash shows
    // again) and the whole screen drawn at the next pass. The GL context
    // and the window stay.
    void reset();

    // The idle report (debugScreenIdle): a pass that drew a root marks the
    // screen busy; a new location reports an open idle period at once.
    static void restartIdleTimer();
    static void stopIdleTimer();

    // A line of text in a style at rect's top left, cut to rect and the
    // engine's clip, on any target: the window's pixels are out of the
    // CPU's reach, so the text is drawn into a surface of its own size and
    // copied over, blended.
    static void drawText(GraphicsEngine& engine, const std::string& text, const Rect& rect,
                         const std::shared_ptr<Style>& style);
    // The style of the debug labels and the frame rate: 18 pixels, in the
    // colour given.
    static std::shared_ptr<Style> labelStyle(const Color& color);

    // The pixel-format words (which 0: opaque surfaces, 1: with alpha).
    static void setFormat(int which, const std::string& name);
    static uint32_t format(int which);
    static std::string formatName(uint32_t word);
    // The byte-order setting the console shows.
    static void setEndian(const std::string& name);
    static int endian();
    static std::string endianName(int value);

private:
    // The render pass; values: what an earlier try of the same pass found
    // to draw, for the pass's measurement.
    void renderPass(base::Variant values);
    // Draws the root (and the overlay) into a new logical-size surface.
    std::shared_ptr<Surface> drawInto(bool withOverlay);

    mutable base::Mutex m_mutex;
    // Held by the one thread making the context; taken before m_mutex and
    // never by a thread that holds m_mutex or the widget mutex.
    base::Mutex m_contextMutex{MutexRank_VelmarGL, "VelmarScreenContext"};
    const int32_t m_width;
    const int32_t m_height;
    const Rect m_logical;
    std::shared_ptr<OpenGLContext> m_context;
    Rect m_updateRect;
    std::shared_ptr<Widget> m_root;
    std::shared_ptr<Widget> m_overlay;
    // The layer addOverlay made, while it may still hold the slot.
    std::weak_ptr<Widget> m_debugOverlay;
    bool m_splashShown = false;
    unsigned m_frames = 0;
    int32_t m_renderCounter = 0;
    int m_debugColorIndex = 0;
};

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif
