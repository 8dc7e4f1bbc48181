#ifndef QUORVEX_KALTRIX_GRAPHICSENGINE_H
#define QUORVEX_KALTRIX_GRAPHICSENGINE_H

#include <memory>
#include <optional>
#include <vector>

#include "EsMatrix.h"
#include "OpenGLContext.h"
#include "Rect.h"

namespace quorvex {
namespace application {
namespace velmar {

class Surface;

// Draws into one target in its logical coordinates (origin top left):
// the screen, scaled from its logical size to the window's pixels, or a
// surface, through a framebuffer object on its texture made by the first
// drawing operation of a pass. Clips, deferred clears, fills and blits
// become GL calls on the context, with the y axis flipped. A pass begins
// with the target and ends with end(), the next setTarget or the
// destructor. Only the thread that holds the context may use it.
class GraphicsEngine {
public:
    // A pass on the screen whose logical rectangle is logical.
    GraphicsEngine(std::shared_ptr<OpenGLContext> context, const Rect& logical);
    // A pass on the surface; none: an engine that draws nothing yet.
    GraphicsEngine(std::shared_ptr<OpenGLContext> context, std::shared_ptr<Surface> target);
    ~GraphicsEngine();
    GraphicsEngine(const GraphicsEngine&) = delete;
    GraphicsEngine& operator=(const GraphicsEngine&) = delete;

    // Ends the pass on the old target and begins one on the surface, with
    // blending, smoothing, full opacity and the whole surface as clip.
    void setTarget(std::shared_ptr<Surface> target);
    void begin();
    // Pending clears, the viewport and clip entries, the framebuffer.
    void end();
    // True when drawing can reach the target; makes the framebuffer object
    // of a surface on first need. Without one, abortOnFailure ends the
    // process.
    bool prepareTarget(bool abortOnFailure);

    // None: the whole target, unclipped.
    void setClip(const std::optional<Rect>& rect);
    // Queues a clear of rect within the clip to transparent black.
    void clear(const Rect& rect);
    void fill(const Rect& rect, const Color& color);
    // A one-pixel outline just inside rect.
    void drawRect(const Rect& rect, const Color& color);
    // The source rectangle (source pixels) scaled into target.
    void blit(const std::shared_ptr<Surface>& source, const Rect& sourceRect, const Rect& target);
    // Screen only: carries out the clears and presents the frame.
    void flip();
    void flushClears();

    void setBlend(bool blend) { m_blend = blend; }
    void setSmooth(bool smooth) { m_smooth = smooth; }
    void setOpacity(float opacity) { m_opacity = opacity; }
    float opacity() const { return m_opacity; }
    bool blend() const { return m_blend; }
    // The clip in logical coordinates (the whole target when unclipped).
    const Rect& clip() const { return m_clip; }
    bool isScreen() const { return m_isScreen; }
    // The surface of a pass on a surface; none on the screen.
    const std::shared_ptr<Surface>& target() const { return m_target; }
    const std::shared_ptr<OpenGLContext>& context() const { return m_context; }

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
    std::shared_ptr<Surface> m_target;
    std::shared_ptr<OpenGLContext::FBO> m_fbo;
    bool m_isScreen = false;
    bool m_active = false;
    Rect m_targetRect;
    int32_t m_pixelWidth = 0;
    int32_t m_pixelHeight = 0;
    float m_scaleX = 1.0f;
    float m_scaleY = 1.0f;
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
