// Drawing the tree: each widget directly into the target, or through a
// cache surface of its own that is copied with its opacity and scale.
#include <cmath>
#include <cstdio>

#include "Animation.h"
#include "AnimationTask.h"
#include "DebugFlags.h"
#include "GraphicsEngine.h"
#include "OpenGLContext.h"
#include "Screen.h"
#include "Style.h"
#include "Surface.h"
#include "Widget.h"

#include "Image.h"
#include "ImageDrawing.h"

namespace quorvex {
namespace application {
namespace velmar {

namespace {

Color nextDebugColor() {
    static int index = 0;  // the render pass's thread alone
    return Color::nextDebugColor(index);
}

// Sets the engine's clip only when it changes.
void clipTo(GraphicsEngine& engine, const Rect& clip) {
    if (!(engine.clip() == clip)) engine.setClip(clip);
}

void resetClip(GraphicsEngine& engine) {
    engine.setClip(std::nullopt);
}

}  // namespace

std::shared_ptr<Surface> Widget::cacheSurface() const {
    base::ScopedMutex lock(mutex());
    return m_cacheSurface;
}

void Widget::render(GraphicsEngine& engine, int32_t offsetX, int32_t offsetY, const Rect& clip) {
    base::ScopedMutex lock(mutex());
    if (clip.isEmpty()) return;
    drawWidget(engine, offsetX, offsetY, clip);
}

void Widget::drawWidget(GraphicsEngine& engine, int32_t offsetX, int32_t offsetY, const Rect& clip) {
    if (!testFlag(FlagVisible) || !(m_opacity > 0.0f)) return;
    if (m_contentMask == 0 && m_descendantsWithContent == 0) return;
    updateRenderRect();
    const Rect bounds = getBoundingRect();
    if (testFlag(FlagClip) && bounds.isEmpty()) return;

    const float savedOpacity = engine.opacity();
    if (!isOne(m_opacity)) engine.setOpacity(savedOpacity * m_opacity);
    const bool cached = effectiveCacheMode() == CacheOn;
    auto unscaled = [this](int32_t length) {
        return isOne(m_scale) ? length : int32_t(std::ceil(float(length) / m_scale));
    };
    const int32_t neededWidth = unscaled(bounds.width);
    const int32_t neededHeight = unscaled(bounds.height);
    const Rect needed{0, 0, neededWidth, neededHeight};

    if (m_cacheSurface) {
        if (!m_cacheSurface->isValid() || m_cacheSourceRect.width < neededWidth ||
            m_cacheSourceRect.height < neededHeight) {
            m_cacheSurface.reset();
        } else if (!(m_cacheSourceRect == needed)) {
            if (cached) {
                // A larger surface stays in use; its used part is drawn again.
                m_cacheSourceRect = needed;
                m_cacheRect = needed;
            } else {
                m_cacheSurface.reset();
            }
        }
    }

    const Rect rr = m_renderRect.translated(offsetX, offsetY);
    const Rect bb = bounds.translated(offsetX, offsetY);
    const Rect visible = bb.intersected(clip);

    if (!m_cacheSurface && !cached) {
        if (visible.isEmpty()) {
            if (!testFlag(FlagClip) && !m_children.empty()) drawChildren(engine, rr.x, rr.y, clip);
        } else {
            clipTo(engine, visible);
            drawContent(engine, rr);
            if (!m_children.empty()) drawChildren(engine, rr.x, rr.y, testFlag(FlagClip) ? visible : clip);
            resetClip(engine);
        }
    } else if (!visible.isEmpty()) {
        const bool opaqueCache = (m_backgroundColor.a == 255 && isOne(m_opacity)) || testFlag(FlagOpaque);
        if (!m_cacheSurface) {
            m_cacheCounter = 0;
            auto surface = std::make_shared<Surface>(neededWidth, neededHeight,
                                                     opaqueCache ? 0u : uint32_t(Surface::HasAlpha));
            m_cacheSurface = surface;
            if (surface->isValid()) {
                m_cacheSourceRect = needed;
                m_cacheRect = needed;
                surface->setDescription("widgetcache: " + describe());
            }
        }
        std::shared_ptr<Surface> source = m_cacheSurface;
        Rect sourceRect{0, 0, m_cacheSourceRect.width, m_cacheSourceRect.height};
        if (!m_cacheRect.isEmpty()) {
            // Where this widget's own origin lies in the cache's pixels.
            const float scale = isOne(m_scale) ? 1.0f : m_scale;
            updateCache(engine.context(), int32_t(std::lround((m_renderRect.x - bounds.x) / scale)),
                        int32_t(std::lround((m_renderRect.y - bounds.y) / scale)));
        }
        if (m_effectSurface) {
            source = m_effectSurface;
            sourceRect = m_effectRect;
        }
        const bool savedBlend = engine.blend();
        engine.setBlend(!opaqueCache);
        clipTo(engine, visible);
        engine.setSmooth(testFlag(FlagSmoothScale));
        if (m_contentMask & PropertyErase) engine.clear(visible);
        engine.blit(source, sourceRect, bb);
        resetClip(engine);
        if (DebugFlags::drawWidgetCache) {
            engine.setBlend(false);
            engine.drawRect(bb, Color{0, 255, 0, 128});
            char label[256];
            std::snprintf(label, sizeof(label), "c:%s:%p:%d", describe().c_str(),
                          static_cast<const void*>(m_cacheSurface.get()), int(m_cacheCounter));
            Screen::drawText(engine, label, bb, Screen::labelStyle(Color{0, 255, 0, 255}));
        }
        engine.setBlend(savedBlend);
    }
    if (engine.opacity() != savedOpacity) engine.setOpacity(savedOpacity);
}

void Widget::drawChildren(GraphicsEngine& engine, int32_t offsetX, int32_t offsetY, const Rect& clip) {
    base::ScopedMutex lock(mutex());
    if (testFlag(FlagDrawOrderDirty)) sortDrawList();
    // A copy: drawing never changes the tree, but a list that did would
    // not be walked half-changed.
    const std::vector<std::shared_ptr<Widget>> list = m_drawList;
    for (const auto& child : list) child->drawWidget(engine, offsetX, offsetY, clip);
}

void Widget::updateCache(const std::shared_ptr<OpenGLContext>& context, int32_t offsetX, int32_t offsetY) {
    const std::shared_ptr<Surface> surface = m_cacheSurface;
    const Rect whole{0, 0, surface ? surface->getWidth() : 0, surface ? surface->getHeight() : 0};
    const Rect stale = m_cacheRect.intersected(whole);
    m_cacheRect = Rect();
    if (stale.isEmpty()) return;
    ++m_cacheCounter;
    {
        GraphicsEngine engine(context, surface);
        engine.setClip(stale);
        if (surface->hasAlpha())
            engine.clear(stale);
        else
            engine.fill(stale, Color{0, 0, 0, 255});
        // The widget's own content at its place in the cache; children
        // around it (when it does not clip) keep theirs.
        const float scale = isOne(m_scale) ? 1.0f : m_scale;
        drawContent(engine, Rect{offsetX, offsetY, int32_t(std::lround(m_renderRect.width / scale)),
                                 int32_t(std::lround(m_renderRect.height / scale))});
        if (!m_children.empty()) drawChildren(engine, offsetX, offsetY, stale);
    }
}

void Widget::drawContent(GraphicsEngine& engine, const Rect& rect) {
    constexpr uint32_t kDrawn =
        PropertyText | PropertyImage | PropertyBackgroundImage | PropertyBackgroundColor | PropertyErase;
    if ((m_contentMask & kDrawn) == 0) return;
    engine.setSmooth(testFlag(FlagSmoothScale));
    const bool translucent = !testFlag(FlagOpaque);
    const bool fullStrength = engine.opacity() == 1.0f;
    if (m_contentMask & PropertyErase) engine.clear(rect);
    if (m_contentMask & PropertyBackgroundColor) {
        engine.setBlend(translucent && !(m_backgroundColor.a == 255 && fullStrength));
        engine.fill(rect, m_backgroundColor);
    }
    if ((m_contentMask & PropertyBackgroundImage) && m_images[0]) {
        engine.setBlend(true);
        ImageDrawing::drawImage(engine, m_images[0], rect, testFlag(FlagClip));
    }
    const Rect content{rect.x + m_paddingLeft, rect.y + m_paddingTop,
                       std::max(0, rect.width - m_paddingLeft - m_paddingRight),
                       std::max(0, rect.height - m_paddingTop - m_paddingBottom)};
    if (content.width == 0 || content.height == 0) return;
    if ((m_contentMask & PropertyImage) && m_images[1]) {
        engine.setBlend(true);
        ImageDrawing::drawImage(engine, m_images[1], content, testFlag(FlagClip));
    }
    if (m_contentMask & PropertyText) {
        if (!m_text.empty()) drawText(engine, content);
        drawTextCursor(engine, rect);
    }
    if (DebugFlags::drawWidgetRectangles) {
        engine.setBlend(false);
        engine.drawRect(rect, nextDebugColor());
        Screen::drawText(engine, "w:" + describe(), content, Screen::labelStyle(Color{255, 0, 0, 255}));
    }
}

std::shared_ptr<Surface> Widget::grab() {
    const std::shared_ptr<OpenGLContext> context = glContext();
    if (!context || !context->isCurrent()) {
        if (Animation::isAnimationThread()) return nullptr;
        // Only the GL thread can draw: the animation thread grabs while
        // this one, holding no lock it could need, waits.
        std::shared_ptr<Widget> self = shared_from_this();
        return AnimationTask::runOnAnimationThread([self] { return self->grab(); }, Screen::kGrabTimeoutMs);
    }

    base::ScopedMutex lock(mutex());
    std::shared_ptr<Widget> root = shared_from_this();
    while (std::shared_ptr<Widget> parent = root->parentLocked()) root = parent;
    const Rect dirty = prepareRender(root);
    // What the walk consumed must still reach the screen.
    if (!dirty.isEmpty()) root->askScreen(dirty);
    updateRenderRect();
    const Rect rect = m_renderRect;
    auto surface = std::make_shared<Surface>(rect.width, rect.height, Surface::HasAlpha);
    if (surface->isValid() && !rect.isEmpty()) {
        GraphicsEngine engine(context, surface);
        engine.clear(Rect{0, 0, rect.width, rect.height});
        render(engine, rect.x == kUnset ? 0 : -rect.x, rect.y == kUnset ? 0 : -rect.y,
               Rect{0, 0, rect.width, rect.height});
    }
    return surface;
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex
