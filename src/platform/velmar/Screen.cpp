#include "Screen.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "Animation.h"
#include "AnimationTask.h"
#include "AppConfiguration.h"
#include "Application.h"
#include "DebugFlags.h"
#include "DebuggerNotices.h"
#include "GraphicsEngine.h"
#include "Instrumentation.h"
#include "Log.h"
#include "OpenGLContext.h"
#include "ScreenIdleTimer.h"
#include "SplashWidget.h"
#include "Style.h"
#include "Surface.h"
#include "TextLayout.h"
#include "Time.h"
#include "TraceArea.h"
#include "Widget.h"
#include "ZokApplication.h"

namespace quorvex {
namespace application {
namespace velmar {

namespace {

struct FormatName {
    const char* name;
    uint32_t word;
};
// Looked up by name in this order.
const FormatName kFormats[] = {
    {"RGBA32", 3},      {"RGBA32_PM", 19}, {"BGRA32", 35}, {"BGRA32_PM", 51}, {"ABGR32", 99},
    {"ABGR32_PM", 115}, {"RGB32", 2},      {"BGR32", 34},  {"RGB24", 4},      {"BGR24", 36},
};
const char* const kEndianNames[] = {"default", "little", "big"};

// Both words are this platform's one format: GL uploads R,G,B,A bytes.
std::atomic<uint32_t> s_formats[2] = {{Surface::kPixelFormat}, {Surface::kPixelFormat}};
std::atomic<int> s_endian{0};

std::string widgetText(const std::shared_ptr<Widget>& widget) {
    return widget ? widget->describe() : "(N/A)";
}

// The screen's own label and the frame rate are white.
const Color kLabelColor{255, 255, 255, 255};

// Each render pass is measured as this interval, marked "pre" once the
// trees are prepared.
const char* const kRenderInterval = "velmar.render";

// x, y, width, height as 64-bit numbers, as the interval's values hold rects.
base::Variant rectValue(const Rect& rect) {
    base::Variant list;
    const int32_t parts[] = {rect.x, rect.y, rect.width, rect.height};
    for (size_t i = 0; i < 4; ++i) list[i] = static_cast<long long>(parts[i]);
    return list;
}

}  // namespace

Screen::Screen(int32_t width, int32_t height, const Rect& logical)
    : m_mutex(MutexRank_VelmarScreen, "VelmarScreen"), m_width(width), m_height(height), m_logical(logical) {
    // Pixel locks set up and take down their copies under this mutex, so
    // that no render pass reads a surface half-way through.
    Surface::setScreenMutex(&m_mutex);
}

Screen::~Screen() {
    std::shared_ptr<Widget> root;
    std::shared_ptr<Widget> overlay;
    bool splash;
    {
        base::ScopedMutex lock(m_mutex);
        root = std::move(m_root);
        overlay = std::move(m_overlay);
        splash = m_splashShown;
        m_splashShown = false;
    }
    root.reset();
    overlay.reset();
    // The process-wide default text style goes with the screen; widgets
    // made later get a new one.
    Style::clearDefaultStyle();
    if (splash) SplashWidget::show(nullptr, false);
    Surface::setScreenMutex(nullptr);
    if (Widget::glContext() == m_context) Widget::setGLContext(nullptr);
    base::ScopedMutex lock(m_mutex);
    m_context.reset();
}

std::shared_ptr<OpenGLContext> Screen::getGLContext(bool create) {
    {
        base::ScopedMutex lock(m_mutex);
        if (m_context || !create) return m_context;
    }
    // Making the context (the window, the driver's set-up) takes a hundred
    // milliseconds and more, which the UI thread spends building the page:
    // its updates and pixel locks take the screen mutex, so the context is
    // made without it, one maker at a time.
    base::ScopedMutex making(m_contextMutex);
    {
        base::ScopedMutex lock(m_mutex);
        if (m_context) return m_context;
    }
    const auto made =
        std::make_shared<OpenGLContext>(static_cast<unsigned>(m_width), static_cast<unsigned>(m_height));
    {
        base::ScopedMutex lock(m_mutex);
        m_context = made;
    }
    // The widget mutex comes before the screen mutex, never after it.
    Widget::setGLContext(made);
    return made;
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

void Screen::update(const Rect& rect, const std::shared_ptr<Widget>& widget) {
    int32_t counter;
    {
        base::ScopedMutex lock(m_mutex);
        m_updateRect.unite(rect);
        counter = m_renderCounter;
    }
    if (DebugFlags::debugScreenRender)
        base::Log::error(TRACE_LOG, "[%s:%d]: UPDATE(%d) %s %s", "update", 280, counter,
                         rect.toString().c_str(), widgetText(widget).c_str());
    Animation::requestRender();
}

void Screen::render() {
    renderPass(base::Variant());
}

void Screen::renderPass(base::Variant values) {
    zoklog::Instrumentation::intervalStart(kRenderInterval, base::Variant(), 0, true, base::Time::monoMS());
    base::ScopedMutex widgets(Widget::mutex());
    Rect dirty;
    std::shared_ptr<Widget> root;
    std::shared_ptr<Widget> overlay;
    {
        base::ScopedMutex lock(m_mutex);
        root = m_root;
        overlay = m_overlay;
    }
    if (root) {
        const Rect r = Widget::prepareRender(root);
        if (r.width > 0 && r.height > 0) {
            dirty.unite(r);
            values["root"] = true;
        }
    }
    if (overlay) {
        const Rect r = Widget::prepareRender(overlay);
        if (r.width > 0 && r.height > 0) {
            dirty.unite(r);
            values["overlay"] = true;
        }
    }
    // Trees prepared: what follows is the drawing.
    zoklog::Instrumentation::intervalMark(kRenderInterval, "pre");

    std::shared_ptr<OpenGLContext> context;
    bool hideSplash;
    {
        base::ScopedMutex lock(m_mutex);
        Rect area = dirty;
        area.unite(m_updateRect);
        m_updateRect = Rect();
        area = Rect::intersected(area, m_logical);
        if (area.width < 1 || area.height < 1) {
            // Nothing within the screen changed: no GL call at all.
            if (DebugFlags::debugScreenRender)
                base::Log::error(TRACE_LOG, "[%s:%d]: RENDER(%d) NO-OP %s %s", "render", 337, m_renderCounter,
                                 area.toString().c_str(), dirty.toString().c_str());
            ++m_renderCounter;
            lock.unlock();
            widgets.unlock();
            zoklog::Instrumentation::intervalEnd(kRenderInterval, values);
            return;
        }
        const Rect whole{0, 0, m_logical.width, m_logical.height};
        values["dirtyRect"] = rectValue(area);
        values["updateRect"] = rectValue(whole);
        if (!m_context) {
            // The first pass that draws makes the context, which is not
            // done holding the tree's or the screen's mutex: made, the
            // pass begins again with the area and what it found to draw.
            m_updateRect = area;
            lock.unlock();
            widgets.unlock();
            zoklog::Instrumentation::intervalCancel(kRenderInterval);
            getGLContext(true);
            renderPass(values);
            return;
        }
        context = m_context;
        if (!context->isCurrent()) {
            // Only the thread holding the context draws: the area waits for
            // the animation thread's pass.
            m_updateRect = area;
            context.reset();
        }
        root = m_root;
        overlay = m_overlay;
        hideSplash = root && root->isVisible() && m_splashShown;
    }
    if (!context) {
        widgets.unlock();
        // Not a pass: the animation thread's pass measures the drawing.
        zoklog::Instrumentation::intervalCancel(kRenderInterval);
        Animation::requestRender();
        return;
    }

    {
        GraphicsEngine engine(context, m_logical);
        const Rect whole{0, 0, m_logical.width, m_logical.height};
        engine.setClip(whole);
        // Every pass that draws redraws the whole screen.
        engine.clear(whole);
        if (root) {
            root->render(engine, 0, 0, whole);
            if (DebugFlags::debugScreenIdle) restartIdleTimer();
        }
        if (DebugFlags::debugScreenRender)
            base::Log::error(TRACE_LOG, "[%s:%d]: RENDER(%d) %s (%s)", "render", 396, m_renderCounter,
                             whole.toString().c_str(), dirty.toString().c_str());
        if (DebugFlags::drawScreenRectangles) {
            engine.setBlend(true);
            Color color = Color::nextDebugColor(m_debugColorIndex);
            color.a = 100;
            engine.fill(whole, color);
            color.a = 255;
            engine.drawRect(whole, color);
            char label[96];
            std::snprintf(label, sizeof(label), "r:%d:%s", m_renderCounter, whole.toString().c_str());
            drawText(engine, label, whole, labelStyle(kLabelColor));
        }
        if (overlay) overlay->render(engine, 0, 0, whole);
        {
            base::ScopedMutex lock(m_mutex);
            ++m_renderCounter;
        }
        root.reset();
        overlay.reset();
        // Presenting needs no tree: setters go on meanwhile.
        widgets.unlock();
        if (AppConfiguration::showFps) {
            auto* application = dynamic_cast<Application*>(ZokApplication::instance());
            char fps[32];
            std::snprintf(fps, sizeof(fps), "FPS:%d", application ? application->fps() : 0);
            drawText(engine, fps, Rect{0, 0, INT32_MAX, INT32_MAX}, labelStyle(kLabelColor));
        }
        engine.flip();
    }
    {
        base::ScopedMutex lock(m_mutex);
        ++m_frames;
    }
    if (hideSplash) setSplashShown(false);
    zoklog::Instrumentation::intervalEnd(kRenderInterval, values);
}

void Screen::drawText(GraphicsEngine& engine, const std::string& text, const Rect& rect,
                      const std::shared_ptr<Style>& style) {
    if (text.empty() || !style) return;
    int32_t advance = 0;
    const Rect ink = measureString(text, style, &advance);
    // Whatever inks right of the advance (an italic's overhang) is kept.
    const Rect wanted{rect.x, rect.y, std::max(advance, ink.x + ink.width), fontHeight(style)};
    const Rect area = Rect::intersected(Rect::intersected(wanted, rect), engine.clip());
    if (area.isEmpty()) return;
    auto surface = std::make_shared<Surface>(area.width, area.height, uint32_t(Surface::HasAlpha));
    if (!surface->isValid()) return;
    surface->setDescription("label:" + text);
    {
        GraphicsEngine textEngine(engine.context(), surface);
        textEngine.clear(Rect{0, 0, area.width, area.height});
        // Placed as if the whole text were drawn at rect: the cut part of
        // a text starting left of the clip stays away.
        drawStyledText(textEngine, text, Rect{rect.x - area.x, rect.y - area.y, wanted.width, wanted.height},
                       style);
    }
    const bool blend = engine.blend();
    engine.setBlend(true);
    engine.blit(surface, Rect{0, 0, area.width, area.height}, area);
    engine.setBlend(blend);
}

std::shared_ptr<Style> Screen::labelStyle(const Color& color) {
    auto style = std::make_shared<Style>();
    style->setFamily("Arial_for_Quorvex");
    style->setSize(18);
    style->color = color;
    return style;
}

unsigned Screen::frames() const {
    base::ScopedMutex lock(m_mutex);
    return m_frames;
}

int32_t Screen::renderCount() const {
    base::ScopedMutex lock(m_mutex);
    return m_renderCounter;
}

void Screen::setRoot(const std::shared_ptr<Widget>& widget) {
    std::shared_ptr<Widget> old;
    {
        base::ScopedMutex widgets(Widget::mutex());
        base::ScopedMutex lock(m_mutex);
        if (widget == m_root) return;
        old = m_root;
        if (old) old->setRoot(false);
        m_root = widget;
        if (widget) {
            widget->setRoot(true);
            widget->needsRenderRect(Rect());
        }
        if (!m_root && !m_splashShown) {
            m_splashShown = true;
            SplashWidget::show(this, true);
        }
    }
    // The old tree's cached surfaces go with it.
    if (old) old->purgeAll(DebugFlags::kPurgeAll);
    update(m_logical);
    DebuggerNotices::sceneChanged();
}

void Screen::setOverlay(const std::shared_ptr<Widget>& widget) {
    std::shared_ptr<Widget> old;
    {
        base::ScopedMutex widgets(Widget::mutex());
        base::ScopedMutex lock(m_mutex);
        if (widget == m_overlay) return;
        old = m_overlay;
        m_overlay = widget;
        if (widget) {
            widget->setRoot(true);
            widget->needsRenderRect(Rect());
        }
    }
    if (old) old->purgeAll(DebugFlags::kPurgeAll);
    update(m_logical);
}

std::shared_ptr<Widget> Screen::root() const {
    base::ScopedMutex lock(m_mutex);
    return m_root;
}

std::shared_ptr<Widget> Screen::overlay() const {
    base::ScopedMutex lock(m_mutex);
    return m_overlay;
}

std::shared_ptr<Widget> Screen::addOverlay(const Rect& rect, const Color& color) {
    base::ScopedMutex widgets(Widget::mutex());
    base::ScopedMutex lock(m_mutex);
    if (rect.width < 1 || rect.height < 1) {
        setOverlay(nullptr);
        return nullptr;
    }
    // The rectangles live in a layer of their own: put into another holder
    // of the slot (the splash), they would go when it goes.
    if (!m_overlay || m_overlay != m_debugOverlay.lock()) {
        std::shared_ptr<Widget> overlay = Widget::create();
        overlay->setRect(0, 0, m_logical.width, m_logical.height);
        m_debugOverlay = overlay;
        setOverlay(overlay);
    }
    std::shared_ptr<Widget> box = Widget::create();
    box->setName("Overlay:" + rect.toString());
    box->setRect(rect.x, rect.y, rect.width, rect.height);
    const bool any = color.r || color.g || color.b || color.a;
    box->setBackgroundColor(any ? color : Color{100, 100, 220, 100});
    m_overlay->addChild(box);
    return box;
}

std::shared_ptr<Surface> Screen::drawInto(bool withOverlay) {
    std::shared_ptr<Widget> root;
    std::shared_ptr<Widget> overlay;
    {
        base::ScopedMutex lock(m_mutex);
        root = m_root;
        if (withOverlay) overlay = m_overlay;
    }
    if (!root && !overlay) return nullptr;
    std::shared_ptr<OpenGLContext> context = getGLContext(false);
    base::ScopedMutex widgets(Widget::mutex());
    // Trees are brought up to date as a pass would; the dirt that consumes
    // still reaches the screen.
    Rect dirty;
    if (root) dirty.unite(Widget::prepareRender(root));
    if (overlay) dirty.unite(Widget::prepareRender(overlay));
    if (!dirty.isEmpty()) update(dirty);
    auto surface = std::make_shared<Surface>(m_logical.width, m_logical.height, Surface::HasAlpha);
    surface->setDescription("grab");
    if (surface->isValid()) {
        const Rect whole{0, 0, m_logical.width, m_logical.height};
        GraphicsEngine engine(context, surface);
        engine.clear(whole);
        if (root) root->render(engine, 0, 0, whole);
        if (overlay) overlay->render(engine, 0, 0, whole);
    }
    return surface;
}

std::shared_ptr<Surface> Screen::grab() {
    std::shared_ptr<OpenGLContext> context = getGLContext(false);
    if (context && context->isCurrent()) return drawInto(false);
    if (Animation::isAnimationThread()) return nullptr;
    // Only the GL thread draws; this one waits holding no lock.
    return AnimationTask::runOnAnimationThread([this] { return drawInto(false); }, kGrabTimeoutMs);
}

std::vector<uint8_t> Screen::grabPixels() {
    std::shared_ptr<OpenGLContext> context = getGLContext(false);
    if (!context || !context->isCurrent()) return {};
    const int32_t width = m_logical.width;
    const int32_t height = m_logical.height;
    const size_t line = size_t(width) * 4;
    std::shared_ptr<Surface> surface = drawInto(true);
    std::vector<uint8_t> pixels(line * size_t(height), 0);
    if (!surface || !surface->isValid()) return pixels;  // nothing to see: transparent
    Surface::PixelLock lock(surface, Surface::PixelLock::Read);
    if (!lock.data) return {};
    for (int32_t y = 0; y < height; ++y) {
        // Rows as the surface holds them; the result is top first.
        const int32_t from = surface->flipped() ? height - 1 - y : y;
        std::memcpy(pixels.data() + size_t(y) * line, lock.data + size_t(from) * lock.bytesPerLine, line);
    }
    Surface::unpremultiplyAlpha(lock.format, pixels.data(), width, height, int32_t(line));
    return pixels;
}

std::vector<std::shared_ptr<Widget>> Screen::widgetsAt(int32_t x, int32_t y) {
    std::vector<std::shared_ptr<Widget>> list;
    base::ScopedMutex widgets(Widget::mutex());
    base::ScopedMutex lock(m_mutex);
    if (m_root) m_root->widgetsAt(x, y, 1.0f, list);
    return list;
}

void Screen::setSplashShown(bool shown) {
    {
        base::ScopedMutex lock(m_mutex);
        if (shown == m_splashShown) return;
        m_splashShown = shown;
    }
    SplashWidget::show(this, shown);
}

bool Screen::splashShown() const {
    base::ScopedMutex lock(m_mutex);
    return m_splashShown;
}

void Screen::releaseWidgets() {
    std::shared_ptr<Widget> root;
    std::shared_ptr<Widget> overlay;
    {
        base::ScopedMutex lock(m_mutex);
        overlay = std::move(m_overlay);
        root = std::move(m_root);
    }
    root.reset();
    overlay.reset();
}

void Screen::reset() {
    base::ScopedMutex widgets(Widget::mutex());
    // The window and its context stay: only the trees and the picture go.
    setRoot(nullptr);
    update(m_logical);
}

void Screen::restartIdleTimer() {
    ScreenIdleTimer::restart();
}

void Screen::stopIdleTimer() {
    ScreenIdleTimer::stopNow();
}

void Screen::setFormat(int which, const std::string& name) {
    for (const FormatName& entry : kFormats)
        if (name == entry.name) {
            s_formats[which == 1 ? 1 : 0] = entry.word;
            return;
        }
    base::Log::fatal(TRACE_VELMAR_GRAPHICS, "Invalid %s format %s", which == 1 ? "alpha" : "opaque",
                     name.c_str());
}

uint32_t Screen::format(int which) {
    return s_formats[which == 1 ? 1 : 0];
}

std::string Screen::formatName(uint32_t word) {
    for (const FormatName& entry : kFormats)
        if (entry.word == word) return entry.name;
    return "None";
}

void Screen::setEndian(const std::string& name) {
    for (int i = 0; i < 3; ++i)
        if (name == kEndianNames[i]) {
            s_endian = i;
            return;
        }
    s_endian = 0;
}

int Screen::endian() {
    return s_endian;
}

std::string Screen::endianName(int value) {
    return value >= 0 && value < 3 ? kEndianNames[value] : "unknown";
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex
