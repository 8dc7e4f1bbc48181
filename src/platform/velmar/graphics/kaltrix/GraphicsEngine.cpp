#include "GraphicsEngine.h"

#include "OpenGLContext.h"
#include "Surface.h"

namespace quorvex {
namespace application {
namespace velmar {

GraphicsEngine::GraphicsEngine(std::shared_ptr<OpenGLContext> context, const Rect& logical)
    : m_context(std::move(context)),
      m_targetRect(logical),
      m_scaleX(float(m_context->width()) / float(logical.width)),
      m_scaleY(float(m_context->height()) / float(logical.height)),
      m_clip{0, 0, logical.width, logical.height} {
    m_context->checkCurrent();
    m_context->pushViewport(
        Rect{0, 0, static_cast<int32_t>(m_context->width()), static_cast<int32_t>(m_context->height())});
    m_context->pushClip(true, targetPixels(m_targetRect));
}

GraphicsEngine::~GraphicsEngine() {
    flushClears();
    m_context->popViewport();
    m_context->popClip();
}

Rect GraphicsEngine::targetPixels(const Rect& rect) const {
    return Rect{static_cast<int32_t>(rect.x * m_scaleX),
                static_cast<int32_t>((m_targetRect.height - rect.y - rect.height) * m_scaleY),
                static_cast<int32_t>(rect.width * m_scaleX), static_cast<int32_t>(rect.height * m_scaleY)};
}

ESMatrix GraphicsEngine::modelView(const Rect& rect) const {
    const float w = float(m_targetRect.width);
    const float h = float(m_targetRect.height);
    ESMatrix matrix;
    esMatrixLoadIdentity(&matrix);
    esTranslate(&matrix, (rect.x + rect.width / 2.0f - w / 2) / (w / 2),
                (h / 2 - (rect.y + rect.height / 2.0f)) / (h / 2), 0);
    esScale(&matrix, rect.width / w, rect.height / h, 1);
    return matrix;
}

void GraphicsEngine::textureTransform(const Rect& sourceRect, int32_t width, int32_t height, bool flipped,
                                      float out[4]) {
    if (sourceRect == Rect{0, 0, width, height}) {
        out[0] = out[1] = 0;
        out[2] = out[3] = 1;
        return;
    }
    out[0] = float(sourceRect.x) / width;
    out[2] = float(sourceRect.width) / width;
    out[3] = float(sourceRect.height) / height;
    out[1] = flipped ? 1.0f - float(sourceRect.y + sourceRect.height) / height : float(sourceRect.y) / height;
}

void GraphicsEngine::setClip(const std::optional<Rect>& rect) {
    if (rect) {
        if (*rect == m_clip) return;
        m_clip = *rect;
        m_context->setClip(false, targetPixels(*rect));
        return;
    }
    m_clip = Rect{0, 0, m_targetRect.width, m_targetRect.height};
    m_context->setClip(true, targetPixels(m_targetRect));
}

void GraphicsEngine::clear(const Rect& rect) {
    const Rect common = rect.intersected(m_clip);
    if (common.isEmpty() && common == Rect())
        m_pendingClears.push_back(Rect{0, static_cast<int32_t>(m_targetRect.height * m_scaleY), 0, 0});
    else
        m_pendingClears.push_back(targetPixels(common));
}

void GraphicsEngine::flushClears() {
    for (const Rect& rect : m_pendingClears) m_context->clear(false, rect, Color{0, 0, 0, 0});
    m_pendingClears.clear();
}

void GraphicsEngine::fill(const Rect& rect, const Color& color) {
    flushClears();
    Color drawn = color;
    if (m_blend && m_opacity < 1.0f) drawn.a = static_cast<uint8_t>(drawn.a * m_opacity);
    const ESMatrix matrix = modelView(rect);
    if (m_blend && drawn.a != 255) {
        glEnable(GL_BLEND);
        m_context->drawColor(drawn, matrix);
        glDisable(GL_BLEND);
    } else {
        m_context->drawColor(drawn, matrix);
    }
}

void GraphicsEngine::blit(const std::shared_ptr<Surface>& source, const Rect& sourceRect,
                          const Rect& target) {
    flushClears();
    const GLuint texture = source->bind(m_context);
    if (!texture) return;
    float transform[4];
    textureTransform(sourceRect, source->getWidth(), source->getHeight(), source->flipped(), transform);
    const ESMatrix matrix = modelView(target);
    if (m_blend) glEnable(GL_BLEND);
    m_context->drawTexture(texture, matrix, source->filterState(), transform, source->flipped(),
                           m_blend ? m_opacity : 1.0f, m_smooth);
    if (m_blend) glDisable(GL_BLEND);
}

void GraphicsEngine::flip() {
    flushClears();
    m_context->flip();
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex
