#include "Widget.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <sstream>
#include <unordered_map>

#include "CursorTimer.h"
#include "Log.h"
#include "RateLimitedCount.h"
#include "Style.h"
#include "Surface.h"
#include "TraceArea.h"
#include "VelmarGlobals.h"
#include "WidgetProperty.h"

namespace quorvex {
namespace application {
namespace velmar {

namespace {

// Ids are never reused; the automatic ones count up from 0xFF000000.
std::atomic<int32_t> s_nextId{Widget::kFirstAutomaticId};

// A page can ask for too deep a tree as often as it likes.
base::RateLimitedCount s_tooDeepReports{10000};

}  // namespace

struct Widget::Hooks {
    ScreenUpdate screenUpdate;
    AnimationStop animationStop;
    std::atomic<bool> cacheAnimations{false};
    Rect screen;
    std::weak_ptr<OpenGLContext> glContext;
    // id -> widget; weak, so the map keeps nothing alive.
    std::unordered_map<int32_t, std::weak_ptr<Widget>> widgets;
};

// Lives for the whole process: widgets may be released by statics of
// other parts while the process ends.
Widget::Hooks& Widget::hooks() {
    static Hooks* const instance = new Hooks;
    return *instance;
}

void Widget::setGLContext(const std::shared_ptr<OpenGLContext>& context) {
    base::ScopedMutex lock(mutex());
    hooks().glContext = context;
}

std::shared_ptr<OpenGLContext> Widget::glContext() {
    base::ScopedMutex lock(mutex());
    return hooks().glContext.lock();
}

void Widget::setScreenUpdate(ScreenUpdate update) {
    base::ScopedMutex lock(mutex());
    hooks().screenUpdate = std::move(update);
}

void Widget::setAnimationStop(AnimationStop stop) {
    base::ScopedMutex lock(mutex());
    hooks().animationStop = std::move(stop);
}

void Widget::setCacheAnimations(bool on) {
    hooks().cacheAnimations = on;
}

void Widget::setScreenRect(const Rect& rect) {
    base::ScopedMutex lock(mutex());
    hooks().screen = rect;
}

Rect Widget::screenRect() {
    base::ScopedMutex lock(mutex());
    return hooks().screen;
}

bool Widget::cachingAnimations() {
    return hooks().cacheAnimations;
}

bool Widget::isOne(float f) {
    return fuzzyCompare(f, 1.0f);
}

// Text is set in the one shared default style until a style is given.
Widget::Widget(int32_t id) : m_id(id == -1 ? s_nextId.fetch_add(1) : id) {
    m_textStyle = Style::defaultStyle();
}

Widget::~Widget() {
    base::ScopedMutex lock(mutex());
    // A newer widget may have taken the id over; only this one's entry goes.
    auto& widgets = hooks().widgets;
    const auto entry = widgets.find(m_id);
    if (entry != widgets.end() && entry->second.expired()) widgets.erase(entry);
    stopCursorTimer();
    m_listeners.clear();
    m_parent.reset();
    m_drawList.clear();
    m_children.clear();
    m_effectSurface.reset();
    m_cacheSurface.reset();
    m_textSurface.reset();
}

std::shared_ptr<Widget> Widget::create(int32_t id) {
    auto widget = std::make_shared<Widget>(id);
    widget->init();
    return widget;
}

void Widget::init() {
    base::ScopedMutex lock(mutex());
    hooks().widgets[m_id] = weak_from_this();
}

std::shared_ptr<Widget> Widget::find(int32_t id) {
    base::ScopedMutex lock(mutex());
    const auto& widgets = hooks().widgets;
    const auto entry = widgets.find(id);
    return entry == widgets.end() ? nullptr : entry->second.lock();
}

void Widget::effectChanged() {
    base::ScopedMutex lock(mutex());
    needsLayout(LayoutSelf | LayoutParent | LayoutChildren);
    needsRenderRect(Rect());
}

std::string Widget::describe() const {
    base::ScopedMutex lock(mutex());
    std::ostringstream out;
    out << "Widget(" << m_id << ":" << static_cast<const void*>(this);
    if (!m_name.empty()) out << ":" << m_name;
    out << ")";
    return out.str();
}

void Widget::animationStarted(int properties) {
    base::ScopedMutex lock(mutex());
    m_animatingProperties |= uint32_t(properties);
}

void Widget::animationFinished(int properties, float fps) {
    std::vector<std::shared_ptr<Listener>> targets;
    {
        base::ScopedMutex lock(mutex());
        m_animatingProperties &= ~uint32_t(properties);
        for (const auto& weak : m_listeners)
            if (auto listener = weak.lock()) targets.push_back(std::move(listener));
    }
    for (const auto& listener : targets) listener->animationFinished(uint32_t(properties), fps);
}

std::string Widget::propertyName(int property) const {
    return WidgetProperty::propertyName(uint32_t(property));
}

int Widget::propertyFromName(const std::string& name) const {
    return int(WidgetProperty::propertyFromName(name));
}

bool Widget::isIntegralProperty(int property) const {
    return WidgetProperty::isIntegralProperty(uint32_t(property));
}

std::shared_ptr<Widget> Widget::getParent() const {
    base::ScopedMutex lock(mutex());
    if (testFlag(FlagRoot)) return nullptr;
    return m_parent.lock();
}

std::shared_ptr<Widget> Widget::getRoot() {
    base::ScopedMutex lock(mutex());
    auto top = shared_from_this();
    while (auto parent = top->getParent()) top = std::move(parent);
    return top;
}

void Widget::setRoot(bool root) {
    base::ScopedMutex lock(mutex());
    if (testFlag(FlagRoot) == root) return;
    needsRender();
    setFlag(FlagRoot, root);
    needsLayout(LayoutSelf | LayoutParent | LayoutChildren);
    needsRenderRect(Rect());
}

std::vector<std::shared_ptr<Widget>> Widget::children() const {
    base::ScopedMutex lock(mutex());
    return m_children;
}

std::vector<std::shared_ptr<Widget>> Widget::drawList() const {
    base::ScopedMutex lock(mutex());
    return m_drawList;
}

// Adds to this widget's counters and to those of every ancestor.
void Widget::addCounts(int32_t content, int32_t dirty) {
    for (auto widget = shared_from_this(); widget; widget = widget->getParent()) {
        widget->m_descendantsWithContent += content;
        widget->m_dirtyDescendants += dirty;
    }
}

void Widget::addChild(const std::shared_ptr<Widget>& child) {
    if (!child) return;
    {
        base::ScopedMutex lock(mutex());
        const auto old = child->m_parent.lock();
        if (old.get() == this) return;
        // Refused before anything moves: a refused add leaves the child
        // (and its subtree) where it was.
        int32_t depth = 0;  // this widget's levels below its root
        for (auto widget = shared_from_this(); widget; widget = widget->getParent(), ++depth) {
            if (widget == child) {
                base::Log::error(TRACE_VELMAR_WIDGET, "CircularAddChild detected! %s [%s]",
                                 child->describe().c_str(), describe().c_str());
                return;
            }
        }
        --depth;
        if (depth + 1 + child->levelsBelow(kMaxDepth) > kMaxDepth) {
            uint64_t refused = 0;
            if (s_tooDeepReports.add(refused))
                base::Log::error(TRACE_VELMAR_WIDGET,
                                 "Widget adds refused, the tree would be more than %d levels deep: %llu "
                                 "(the last %s [%s])",
                                 kMaxDepth, static_cast<unsigned long long>(refused),
                                 child->describe().c_str(), describe().c_str());
            return;
        }
        if (old) old->removeChild(child);
        needsRender();
        m_children.push_back(child);
        if (child->m_drawOrder != 0) ++m_nonZeroDrawOrderChildren;
        const int32_t content = (child->m_contentMask != 0 ? 1 : 0) + child->m_descendantsWithContent;
        const int32_t dirty = (child->testFlag(FlagDirty) ? 1 : 0) + child->m_dirtyDescendants;
        if (content != 0 || dirty != 0) addCounts(content, dirty);
        updateDrawList();
        child->m_parent = weak_from_this();
        needsLayout(LayoutSelf | LayoutParent | LayoutChildren);
        child->setFlag(FlagRenderRectDirty | FlagLayoutDirty | FlagDirty, false);
        child->needsLayout(LayoutSelf | LayoutParent | LayoutChildren);
        child->needsRenderRect(Rect());
    }
    child->propertiesChanged(PropertyParent);
}

int32_t Widget::levelsBelow(int32_t limit) const {
    int32_t levels = 0;
    std::vector<const Widget*> level{this};
    std::vector<const Widget*> next;
    while (levels <= limit) {
        next.clear();
        for (const Widget* each : level)
            for (const std::shared_ptr<Widget>& child : each->m_children) next.push_back(child.get());
        if (next.empty()) break;
        ++levels;
        level.swap(next);
    }
    return levels;
}

void Widget::removeChild(const std::shared_ptr<Widget>& child) {
    if (!child) return;
    {
        base::ScopedMutex lock(mutex());
        if (child->m_parent.lock().get() != this) return;
        needsRender();
        child->needsRenderRect(Rect());
        needsRenderRect(Rect());
        m_children.erase(std::remove(m_children.begin(), m_children.end(), child), m_children.end());
        if (child->m_drawOrder != 0) --m_nonZeroDrawOrderChildren;
        const int32_t content = (child->m_contentMask != 0 ? 1 : 0) + child->m_descendantsWithContent;
        const int32_t dirty = (child->testFlag(FlagDirty) ? 1 : 0) + child->m_dirtyDescendants;
        if (content != 0 || dirty != 0) addCounts(-content, -dirty);
        m_drawList.erase(std::remove(m_drawList.begin(), m_drawList.end(), child), m_drawList.end());
        child->m_parent.reset();
        needsLayout(LayoutSelf | LayoutParent | LayoutChildren);
        needsRenderRect(Rect());
    }
    child->propertiesChanged(PropertyParent);
}

void Widget::updateDrawList() {
    base::ScopedMutex lock(mutex());
    if (m_nonZeroDrawOrderChildren != 0) setFlag(FlagDrawOrderDirty, true);
    m_drawList = m_children;
}

void Widget::sortDrawList() {
    base::ScopedMutex lock(mutex());
    if (!testFlag(FlagDrawOrderDirty)) return;
    setFlag(FlagDrawOrderDirty, false);
    std::stable_sort(m_drawList.begin(), m_drawList.end(),
                     [](const std::shared_ptr<Widget>& a, const std::shared_ptr<Widget>& b) {
                         return a->m_drawOrder < b->m_drawOrder;
                     });
}

void Widget::addListener(const std::shared_ptr<Listener>& listener) {
    base::ScopedMutex lock(mutex());
    m_listeners.push_back(listener);
}

void Widget::removeListener(const std::shared_ptr<Listener>& listener) {
    base::ScopedMutex lock(mutex());
    const auto entry =
        std::find_if(m_listeners.begin(), m_listeners.end(),
                     [&](const std::weak_ptr<Listener>& weak) { return weak.lock() == listener; });
    if (entry != m_listeners.end()) m_listeners.erase(entry);
}

void Widget::propertiesChanged(uint32_t properties) {
    std::vector<std::shared_ptr<Listener>> targets;
    {
        base::ScopedMutex lock(mutex());
        properties &= ~m_animatingProperties;
        if (properties & (PropertyWidth | PropertyHeight | PropertyRenderWidth | PropertyRenderHeight))
            releaseTextSurface();
        if (properties == 0) return;
        // Listeners whose owner is gone are dropped here.
        auto& listeners = m_listeners;
        listeners.erase(std::remove_if(listeners.begin(), listeners.end(),
                                       [](const std::weak_ptr<Listener>& weak) { return weak.expired(); }),
                        listeners.end());
        for (const auto& weak : listeners)
            if (auto listener = weak.lock()) targets.push_back(std::move(listener));
    }
    for (const auto& listener : targets) listener->propertiesChanged(properties);
}

void Widget::releaseTextSurface() {
    m_textSurface.reset();
}

uint64_t Widget::purge(int what) {
    base::ScopedMutex lock(mutex());
    uint64_t freed = 0;
    if (what & PurgeCaches) {
        if (m_cacheSurface) {
            freed += m_cacheSurface->byteSize();
            m_cacheSurface.reset();
        }
        if (m_effectSurface) {
            freed += m_effectSurface->byteSize();
            m_effectSurface.reset();
        }
    }
    if ((what & PurgeText) && m_textSurface) {
        freed += m_textSurface->byteSize();
        m_textSurface.reset();
    }
    return freed;
}

uint64_t Widget::purgeAll(int what) {
    base::ScopedMutex lock(mutex());
    uint64_t freed = purge(what);
    for (const auto& child : m_children) freed += child->purgeAll(what);
    return freed;
}

void Widget::askScreen(const Rect& area) {
    const auto& update = hooks().screenUpdate;
    if (update) update(area, shared_from_this());
}

void Widget::stopAnimations() {
    const auto& stop = hooks().animationStop;
    if (stop) stop(shared_from_this(), 0, true);
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex
