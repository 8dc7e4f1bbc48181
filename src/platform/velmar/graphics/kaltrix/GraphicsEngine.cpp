#include "GraphicsEngine.h"

#include <unistd.h>

#include <cstdio>

#include "Log.h"
#include "OpenGLContext.h"
#include "Surface.h"
#include "TraceArea.h"

namespace quorvex {
namespace application {
namespace velmar {

GraphicsEngine::GraphicsEngine(std::shared_ptr<OpenGLContext> context, const Rect& logical)
    : m_context(std::move(context)), m_isScreen(true), m_targetRect(logical) {
    begin();
}

GraphicsEngine::GraphicsEngine(std::shared_ptr<OpenGLContext> context, std::shared_ptr<Surface> target)
    : m_context(std::move(context)) {
    if (target) setTarget(std::move(target));
}

GraphicsEngine::~GraphicsEngine() {
    if (m_active) end();
    m_pendingClears.clear();
}

void GraphicsEngine::setTarget(std::shared_ptr<Surface> target) {
    if (m_active) end();
    m_target = std::move(target);
    m_isScreen = false;
    m_blend = true;
    m_smooth = true;
    m_opacity = 1.0f;
    if (m_target) begin();
}

void GraphicsEngine::begin() {
    m_context->checkCurrent();
    if (m_isScreen) {
        m_pixelWidth = static_cast<int32_t>(m_context->width());
        m_pixelHeight = static_cast<int32_t>(m_context->height());
        m_scaleX = float(m_pixelWidth) / float(m_targetRect.width);
        m_scaleY = float(m_pixelHeight) / float(m_targetRect.height);
    } else {
        m_pixelWidth = m_target->getWidth();
        m_pixelHeight = m_target->getHeight();
        m_targetRect = Rect{0, 0, m_pixelWidth, m_pixelHeight};
        m_scaleX = m_scaleY = 1.0f;
    }
    m_clip = Rect{0, 0, m_targetRect.width, m_targetRect.height};
    m_context->pushViewport(Rect{0, 0, m_pixelWidth, m_pixelHeight});
    m_context->pushClip(true, targetPixels(m_targetRect));
    m_active = true;
}

void GraphicsEngine::end() {
    if (!m_pendingClears.empty()) {
        // A pass that only cleared still clears; a surface that cannot be
        // drawn into drops them.
        if (prepareTarget(false))
            flushClears();
        else
            m_pendingClears.clear();
    }
    m_context->popViewport();
    m_context->popClip();
    m_fbo.reset();  // the framebuffer beneath is bound again
    m_active = false;
}

bool GraphicsEngine::prepareTarget(bool abortOnFailure) {
    if (m_isScreen || m_fbo) return true;
    // GL renders rows bottom first: the surface changes to that order
    // before its copy, if any, is uploaded.
    if (!m_target->flipped()) m_target->flipRows();
    m_fbo = Surface::createSurfaceFBO(m_context, m_target);
    if (m_fbo) return true;
    if (abortOnFailure) {
        base::Log::fatal(TRACE_VELMAR_GRAPHICS, "FAILED TO CREATE FBO TO RENDER TO TEXTURE");
        std::fprintf(stderr, "FAILED TO CREATE FBO TO RENDER TO TEXTURE\n");
        std::fflush(stderr);
        _exit(1);
    }
    return false;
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
    prepareTarget(true);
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

void GraphicsEngine::drawRect(const Rect& rect, const Color& color) {
    if (rect.isEmpty()) return;
    fill(Rect{rect.x, rect.y, rect.width, 1}, color);
    fill(Rect{rect.x, rect.y + rect.height - 1, rect.width, 1}, color);
    fill(Rect{rect.x, rect.y, 1, rect.height}, color);
    fill(Rect{rect.x + rect.width - 1, rect.y, 1, rect.height}, color);
}

void GraphicsEngine::blit(const std::shared_ptr<Surface>& source, const Rect& sourceRect,
                          const Rect& target) {
    prepareTarget(true);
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
    if (!m_isScreen) return;
    flushClears();
    m_context->flip();
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex
