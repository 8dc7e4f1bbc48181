#ifndef QUORVEX_KALTRIX_GRAPHICSENGINE_H
#define QUORVEX_KALTRIX_GRAPHICSENGINE_H

#include <memory>
#include <optional>
#include <vector>

#include "EsMatrix.h"
#include "Rect.h"

namespace quorvex {
namespace application {
namespace velmar {

class OpenGLContext;
class Surface;

// Draws into the screen in logical coordinates (origin top left): clips,
// deferred clears, fills and blits become GL calls on the context, with
// the y axis flipped and scaled from the logical size to the surface's.
// One pass: the constructor begins it, the destructor ends it. Only the
// thread that holds the context may use it.
class GraphicsEngine {
public:
    // A pass on the screen whose logical rectangle is logical.
    GraphicsEngine(std::shared_ptr<OpenGLContext> context, const Rect& logical);
    ~GraphicsEngine();
    GraphicsEngine(const GraphicsEngine&) = delete;
    GraphicsEngine& operator=(const GraphicsEngine&) = delete;

    // None: the whole target, unclipped.
    void setClip(const std::optional<Rect>& rect);
    // Queues a clear of rect within the clip to transparent black.
    void clear(const Rect& rect);
    void fill(const Rect& rect, const Color& color);
    // The source rectangle (source pixels) scaled into target.
    void blit(const std::shared_ptr<Surface>& source, const Rect& sourceRect, const Rect& target);
    // Carries out the clears and presents the frame.
    void flip();
    void flushClears();

    void setBlend(bool blend) { m_blend = blend; }
    void setSmooth(bool smooth) { m_smooth = smooth; }
    void setOpacity(float opacity) { m_opacity = opacity; }

    // A logical rectangle in GL pixels: scaled, rows counted from the bottom.
    Rect targetPixels(const Rect& rect) const;
    // The matrix that places the unit quad on the logical rectangle.
    ESMatrix modelView(const Rect& rect) const;
    // (x offset, y offset, x scale, y scale) sampling sourceRect of a
    // source of that size and row order.
    static void textureTransform(const Rect& sourceRect, int32_t width, int32_t height, bool flipped,
                                 float out[4]);

private:
    std::shared_ptr<OpenGLContext> m_context;
    Rect m_targetRect;
    float m_scaleX;
    float m_scaleY;
    bool m_blend = true;
    bool m_smooth = true;
    float m_opacity = 1.0f;
    Rect m_clip;
    std::vector<Rect> m_pendingClears;
};

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif
