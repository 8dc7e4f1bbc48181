#include "Screen.h"

#include <algorithm>

#include "Animation.h"
#include "GraphicsEngine.h"
#include "Log.h"
#include "OpenGLContext.h"
#include "Surface.h"
#include "TraceArea.h"

namespace quorvex {
namespace application {
namespace velmar {

namespace {
// The splash's background, shown until the UI sets a root.
const Color kBackground{5, 5, 5, 255};

Rect united(const Rect& a, const Rect& b) {
    if (a.isEmpty()) return b;
    if (b.isEmpty()) return a;
    const int32_t left = std::min(a.x, b.x);
    const int32_t top = std::min(a.y, b.y);
    return Rect{left, top, std::max(a.x + a.width, b.x + b.width) - left,
                std::max(a.y + a.height, b.y + b.height) - top};
}
}  // namespace

Screen::Screen(int32_t width, int32_t height, const Rect& logical)
    : m_mutex(MutexRank_VelmarScreen, "VelmarScreen"),
      m_width(width),
      m_height(height),
      m_logical(logical),
      m_updateRect(logical) {
    // Pixel locks set up and take down their copies under this mutex, so
    // that no render pass reads a surface half-way through.
    Surface::setScreenMutex(&m_mutex);
}

Screen::~Screen() {
    Surface::setScreenMutex(nullptr);
    base::ScopedMutex lock(m_mutex);
    m_context.reset();
}

std::shared_ptr<OpenGLContext> Screen::getGLContext(bool create) {
    base::ScopedMutex lock(m_mutex);
    if (!m_context && create)
        m_context =
            std::make_shared<OpenGLContext>(static_cast<unsigned>(m_width), static_cast<unsigned>(m_height));
    return m_context;
}

void Screen::setCurrent(bool current) {
    base::Log::info(TRACE_VELMAR_GRAPHICS, "SCREEN CURRENT CHANGED TO %s", current ? "true" : "false");
    if (current) {
        getGLContext(true)->setCurrent(true);
        return;
    }
    if (std::shared_ptr<OpenGLContext> context = getGLContext(false)) context->setCurrent(false);
}

void Screen::releaseThread() {
    setCurrent(false);
    if (std::shared_ptr<OpenGLContext> context = getGLContext(false)) context->releaseThread();
}

base::Variant Screen::libraryInfo() {
    base::Variant entry;
    entry["name"] = "opengl";
    entry["runtime"] = getGLContext(true)->getGLVersion();
    base::Variant list;
    list[size_t(0)] = entry;
    return list;
}

void Screen::update(const Rect& rect) {
    {
        base::ScopedMutex lock(m_mutex);
        m_updateRect = united(m_updateRect, rect.intersected(m_logical));
    }
    Animation::requestRender();
}

void Screen::render() {
    Rect dirty;
    {
        base::ScopedMutex lock(m_mutex);
        dirty = m_updateRect;
        m_updateRect = Rect();
    }
    if (dirty.isEmpty()) return;
    std::shared_ptr<OpenGLContext> context = getGLContext(true);
    drawFrame(context);
    context->flip();
    base::ScopedMutex lock(m_mutex);
    ++m_frames;
}

void Screen::drawFrame(const std::shared_ptr<OpenGLContext>& context) {
    GraphicsEngine engine(context, m_logical);
    engine.setBlend(false);
    // A frame is a full redraw: the back buffer holds nothing after a swap.
    engine.fill(m_logical, kBackground);
}

std::vector<uint8_t> Screen::grab() {
    std::shared_ptr<OpenGLContext> context = getGLContext(false);
    if (!context || !context->isCurrent()) return {};
    drawFrame(context);
    const size_t line = size_t(m_width) * 4;
    std::vector<uint8_t> pixels(line * size_t(m_height));
    glReadPixels(0, 0, m_width, m_height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    // GL counts rows from the bottom.
    for (int32_t top = 0, bottom = m_height - 1; top < bottom; ++top, --bottom)
        std::swap_ranges(pixels.begin() + top * line, pixels.begin() + (top + 1) * line,
                         pixels.begin() + bottom * line);
    return pixels;
}

unsigned Screen::frames() const {
    base::ScopedMutex lock(const_cast<base::Mutex&>(m_mutex));
    return m_frames;
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex
