#ifndef QUORVEX_VELMAR_WIDGET_H
#define QUORVEX_VELMAR_WIDGET_H

#include <algorithm>
#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AnimationObject.h"
#include "Mutex.h"
#include "Noncopyable.h"
#include "Rect.h"
#include "Variant.h"

namespace quorvex {
namespace application {
namespace velmar {

class CursorTimer;
class GraphicsEngine;
class Image;
class OpenGLContext;
class Surface;
class TextLayout;
class TextStyle;

// A node of the UI scene: a rectangle with geometry, colour, children and,
// later, text and images. Always owned by shared_ptr. Every field of every
// widget and the tree links are guarded by the one recursive widget mutex
// (mutex()); listeners hear of changes after the changing call let go of
// its own lock scope.
class Widget : public std::enable_shared_from_this<Widget>,
               public AnimationObject,
               private base::Noncopyable {
public:
    // Property bits, as reported to listeners and named in the property
    // table (WidgetProperty).
    enum Property : uint32_t {
        PropertyX = 0x1,
        PropertyY = 0x2,
        PropertyWidth = 0x4,
        PropertyHeight = 0x8,
        PropertyRenderX = 0x10,
        PropertyRenderY = 0x20,
        PropertyRenderWidth = 0x40,
        PropertyRenderHeight = 0x80,
        PropertyVisible = 0x100,
        PropertyScale = 0x200,
        PropertyOpacity = 0x400,
        PropertyTransformOriginX = 0x800,
        PropertyTransformOriginY = 0x1000,
        PropertyParent = 0x2000,
        PropertyAnimating = 0x4000,
        PropertyMinWidth = 0x8000,
        PropertyMinHeight = 0x10000,
        PropertyMaxWidth = 0x20000,
        PropertyMaxHeight = 0x40000,
        PropertyText = 0x80000,
        PropertyImage = 0x100000,
        PropertyBackgroundImage = 0x200000,
        PropertyBackgroundColor = 0x400000,
        PropertyLayout = 0x800000,
        PropertyErase = 0x1000000,
        PropertySmoothScale = 0x2000000,
        PropertyRenderTextLines = 0x4000000,
        PropertyRenderTextCursorPosition = 0x10000000,
        PropertyRenderTextFirstLine = 0x40000000,
    };

    enum Flag : uint16_t {
        FlagVisible = 0x0001,
        FlagHasAnimations = 0x0002,
        FlagClip = 0x0004,
        FlagOpaque = 0x0008,
        FlagRoot = 0x0010,
        FlagErase = 0x0020,
        FlagSmoothScale = 0x0040,
        FlagRenderRectDirty = 0x0100,
        FlagLayoutDirty = 0x0200,
        FlagDrawOrderDirty = 0x0400,
        FlagDirty = 0x0800,
    };
    static constexpr uint16_t kDefaultFlags = 0x0305;

    enum LayoutKind : uint8_t {
        LayoutNone = 0,
        LayoutHorizontal = 1,
        LayoutWrapping = 2,
        LayoutVertical = 3
    };
    enum Alignment : uint8_t {
        AlignLeft = 0x02,
        AlignRight = 0x04,
        AlignCenterHorizontal = 0x08,
        AlignTop = 0x10,
        AlignBottom = 0x20,
        AlignCenterVertical = 0x40,
    };
    static constexpr uint8_t kDefaultAlignment = AlignLeft | AlignTop;

    enum CacheMode : uint8_t { CacheDefault = 0, CacheOn = 1, CacheOff = 2 };

    // needsLayout / layoutChanged: this widget, tell the parent, tell the
    // children.
    enum LayoutFlag : int { LayoutSelf = 1, LayoutParent = 2, LayoutChildren = 4 };

    // purge: the text surface; images and render caches.
    enum PurgeWhat : int { PurgeText = 0x1, PurgeCaches = 0x2 };

    // Unset x, y, width, height and maximum sizes.
    static constexpr int32_t kUnset = INT32_MAX;
    // The first automatic id (0xFF000000 as an unsigned value).
    static constexpr int32_t kFirstAutomaticId = -16777216;
    // How many levels below its root a widget may be. Layout, drawing and
    // purging walk the tree recursively, drawing on the animation thread
    // with its small stack: an add that would take a widget deeper is
    // refused (a page could otherwise build a chain of thousands that
    // ends the runtime with a stack overflow).
    static constexpr int32_t kMaxDepth = 64;

    struct Size {
        int32_t width = 0;
        int32_t height = 0;
        bool operator==(const Size& other) const { return width == other.width && height == other.height; }
    };

    // Told about reported property changes and finished animations. The
    // widget holds its listeners weakly: the listener's owner (the script
    // host's object) keeps it alive, and a listener that holds its widget
    // keeps no tree alive through the widget.
    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void animationFinished(uint32_t properties, float fps) {
            (void)properties;
            (void)fps;
        }
        virtual void propertiesChanged(uint32_t properties) { (void)properties; }
    };

    // Where dirt that reaches the root goes: the screen adds the area to its
    // update rectangle (an empty one only asks for a render pass).
    using ScreenUpdate = std::function<void(const Rect& area, const std::shared_ptr<Widget>& widget)>;
    // How a widget stops its running animations (property 0 = all).
    using AnimationStop =
        std::function<void(const std::shared_ptr<AnimationObject>& object, int property, bool jumpToEnd)>;

    // id -1 takes the next automatic id.
    explicit Widget(int32_t id = -1);
    ~Widget() override;

    // A widget owned by shared_ptr and registered (init) in one step.
    static std::shared_ptr<Widget> create(int32_t id = -1);

    // The one recursive "VelmarWidget" mutex (the tree mutex the animation
    // engine shares).
    static base::Mutex& mutex() { return treeMutex(); }

    // Process-wide hooks, set by the application (and by tests).
    static void setScreenUpdate(ScreenUpdate update);
    static void setAnimationStop(AnimationStop stop);
    // The "cache-animations" option.
    static void setCacheAnimations(bool on);
    // The screen's logical rectangle, for what counts as seen.
    static void setScreenRect(const Rect& rect);
    static Rect screenRect();
    // How text is laid out; none: the text subsystem's layout again.
    static void setTextLayouter(std::function<std::shared_ptr<TextLayout>(
                                    const std::string& text, const std::shared_ptr<TextStyle>& style,
                                    const Rect& rect, int32_t firstLine)>
                                    layouter);
    // Entries of the text surfaces widgets share.
    static size_t sharedTextSurfaces();
    // The GL context the screen draws with, for grabs.
    static void setGLContext(const std::shared_ptr<OpenGLContext>& context);
    static std::shared_ptr<OpenGLContext> glContext();

    // Registers the widget in the id map; once, after it is owned by a
    // shared_ptr.
    virtual void init();
    // The widget registered under id, or none.
    static std::shared_ptr<Widget> find(int32_t id);

    int32_t id() const { return m_id; }

    // One of the widget's surface effects changed.
    virtual void effectChanged();

    // AnimationObject.
    std::string describe() const override;
    void animationStarted(int properties) override;
    void animationFinished(int properties, float fps) override;
    std::string propertyName(int property) const override;
    int propertyFromName(const std::string& name) const override;
    bool isIntegralProperty(int property) const override;
    float getAnimatedValue(int property) const override;
    bool setAnimatedValue(int property, float value) override;

    // Tree. An add that would make a cycle, or a widget more than
    // kMaxDepth levels below its root, is refused with an error and
    // changes nothing.
    void addChild(const std::shared_ptr<Widget>& child);
    void removeChild(const std::shared_ptr<Widget>& child);
    // None for no parent, a parent that is gone, or the screen's root.
    std::shared_ptr<Widget> getParent() const;
    std::shared_ptr<Widget> getRoot();
    void setRoot(bool root);
    std::vector<std::shared_ptr<Widget>> children() const;
    std::vector<std::shared_ptr<Widget>> drawList() const;
    void updateDrawList();
    void sortDrawList();

    // Listeners (no lock: the script host adds them while it builds).
    void addListener(const std::shared_ptr<Listener>& listener);
    void removeListener(const std::shared_ptr<Listener>& listener);
    void propertiesChanged(uint32_t properties);

    // Frees the surfaces named by what (PurgeWhat bits); bytes freed.
    uint64_t purge(int what);
    // The same for the whole subtree.
    uint64_t purgeAll(int what);

    // Setters: store, mark dirt, report.
    void setX(int32_t x);
    void setY(int32_t y);
    void setWidth(int32_t width);
    void setHeight(int32_t height);
    void setRect(int32_t x, int32_t y, int32_t width, int32_t height);
    void setScale(float scale);
    void setOpacity(float opacity);
    void setVisible(bool visible);
    void setTransformOrigin(int32_t x, int32_t y);
    void setMinSize(int32_t width, int32_t height);
    void setMaxSize(int32_t width, int32_t height);
    void setPadding(int16_t top, int16_t left, int16_t bottom, int16_t right, int16_t wrap);
    void setLayout(uint8_t kind);
    void setLayoutAlignment(uint8_t alignment);
    void setLayoutStretch(int16_t stretch);
    void setLayoutSpacing(int16_t spacing);
    void setDrawOrder(int16_t drawOrder);
    void setClip(bool clip);
    void setOpaque(bool opaque);
    void setErase(bool erase);
    void setSmoothScale(bool smooth);
    void setBackgroundColor(const Color& color);
    void setCacheMode(uint8_t mode);
    void setHasAnimations(bool has);
    void setText(const std::string& text);
    void setName(const std::string& name);
    // A Style compared with the current one: an equal one is not taken, one
    // that only draws differently keeps the layout.
    void setTextStyle(const std::shared_ptr<TextStyle>& style);
    std::shared_ptr<TextStyle> textStyle() const;
    void setTextFirstLine(int32_t line);
    int32_t textFirstLine() const;
    // The first line the kept layout was made for (a negative request
    // counts as 0 where the whole text is laid out), and the line drawing
    // starts from: 0 unless the style wraps, at most the last line.
    int32_t renderTextFirstLine() const;
    int32_t effectiveFirstLine() const;
    // The widget's text laid out in rect, kept and handed out again while
    // the style's key, the rectangle and the first line stay the same (a
    // new first line of a text laid out whole only scrolls it). None
    // without a style. Callers hold the widget mutex.
    std::shared_ptr<TextLayout> getTextLayout(const Rect& rect);
    // The surface the widget's text is drawn into, or none.
    std::shared_ptr<Surface> textSurface() const;
    // The background (0) or foreground (1) image, made on first use.
    std::shared_ptr<Image> image(int32_t role);
    // An image's picture arrived (state 1) or went away (0).
    virtual void imageChanged(const std::shared_ptr<Image>& image, int32_t state);

    // Text cursor. The script's position takes effect at the next layout
    // (no lock of its own: the script host calls it holding the widget
    // mutex or on a widget no other thread sees yet).
    void setTextCursorPosition(int32_t position);
    int32_t textCursorPosition() const;
    // The position laid out (kUnset: none), possibly corrected by the
    // layout; the drawn cursor in widget coordinates (empty: not yet laid
    // out or none); the blink timer while one runs.
    int32_t renderTextCursorPosition() const;
    // The text laid out in the content rectangle as it is drawn now; none
    // without a style.
    std::shared_ptr<TextLayout> currentTextLayout() {
        base::ScopedMutex lock(mutex());
        updateRenderRect();
        return getTextLayout(Rect{0, 0, std::max(0, m_renderRect.width - m_paddingLeft - m_paddingRight),
                                  std::max(0, m_renderRect.height - m_paddingTop - m_paddingBottom)});
    }
    Rect cursorRect() const;
    std::shared_ptr<CursorTimer> cursorTimer() const;
    // The position in force becomes the script's; the cursor is laid out
    // again and the timer follows the style's interval.
    void resetTextCursor(bool redraw);

    // 1: draw through the cache surface; 2: draw directly.
    int effectiveCacheMode();
    // The opacity and option steps of that decision alone.
    int opacityCacheMode();

    // Getters (each under the mutex).
    uint16_t flags() const;
    bool isVisible() const;
    int32_t x() const;
    int32_t y() const;
    int32_t width() const;
    int32_t height() const;
    int32_t minWidth() const;
    int32_t minHeight() const;
    int32_t maxWidth() const;
    int32_t maxHeight() const;
    float scale() const;
    float opacity() const;
    int32_t transformOriginX() const;
    int32_t transformOriginY() const;
    int16_t drawOrder() const;
    Color backgroundColor() const;
    uint8_t cacheMode() const;
    uint8_t layoutKind() const;
    uint8_t layoutAlignment() const;
    int16_t layoutStretch() const;
    int16_t layoutSpacing() const;
    int16_t paddingLeft() const;
    int16_t paddingRight() const;
    int16_t paddingTop() const;
    int16_t paddingBottom() const;
    int16_t paddingWrap() const;
    std::string text() const;
    std::string name() const;
    uint32_t animatingProperties() const;
    uint32_t contentMask() const;
    Rect dirtyRect() const;
    int32_t descendantsWithContent() const;
    int32_t dirtyDescendants() const;
    int32_t nonZeroDrawOrderChildren() const;
    // The render rectangle as it stands (not recomputed).
    Rect renderRect() const;

    // Geometry: the render rectangle, recomputed when dirty.
    void updateRenderRect();
    Rect getRenderRect();
    Size contentSize(int32_t availableWidth, int32_t availableHeight);
    void measureChildren(int32_t availableWidth, Rect& freeRect, Rect& layoutRect);
    Rect getBoundingRect();
    // Up the tree to ancestor's coordinates (to the top when ancestor is
    // none or not met), clipped by clipping parents when clip is set.
    Rect mapToAncestor(const Rect& rect, const std::shared_ptr<Widget>& ancestor, bool clip);

    // Dirt.
    void needsRenderRect(const Rect& rect);
    void needsRender();
    void needsRenderRectInParent(const Rect& rect);
    void needsLayout(int flags);
    void layoutChanged(int flags);
    uint32_t computeContentMask();
    int updateContentMask();

    // Before a frame: contents and layout brought up to date, then the area
    // to draw again, in the coordinates of the root's parent. Clears the
    // dirt it collects.
    static Rect prepareRender(const std::shared_ptr<Widget>& root);
    // This widget's part of it, in its parent's coordinates.
    Rect collectDirtyRect();

    // Drawing (thread holding the GL context). offset is where the parent's
    // origin lies in the engine's target; clip is in target coordinates.
    void render(GraphicsEngine& engine, int32_t offsetX, int32_t offsetY, const Rect& clip);
    void drawWidget(GraphicsEngine& engine, int32_t offsetX, int32_t offsetY, const Rect& clip);
    void drawChildren(GraphicsEngine& engine, int32_t offsetX, int32_t offsetY, const Rect& clip);
    // Redraws the stale part of the cache surface; offset is where this
    // widget's origin lies in the cache surface.
    void updateCache(const std::shared_ptr<OpenGLContext>& context, int32_t offsetX, int32_t offsetY);
    // Erase, background colour and the content hooks, into rect.
    void drawContent(GraphicsEngine& engine, const Rect& rect);
    // The surface the widget is drawn through, or none.
    std::shared_ptr<Surface> cacheSurface() const;
    // The widget and its subtree drawn into a new surface of its render
    // size. Off the GL thread the drawing goes to the animation thread and
    // the caller (holding no widget lock) waits a bounded time: none then
    // when it did not run.
    std::shared_ptr<Surface> grab();

    // Lays out the subtree (caller holds the mutex); widgets laid out.
    int layout(bool force, Size size);

    // Inspection. One line: "Widget(id:address[:name])", and with verbose
    // the geometry, flags and content that explain how it is drawn.
    std::string dump(bool verbose);
    // The description as a map; children (in draw order) one level deep.
    base::Variant toVariant(int depth, bool withChildren);
    // Logs the description at warn level.
    void logVariant(bool withChildren);
    // Visible through all its ancestors and within the screen.
    bool isOnScreen();
    // Appends the widgets under the point (in the parent's coordinates),
    // the top-most, deepest first.
    void widgetsAt(int32_t x, int32_t y, float scale, std::vector<std::shared_ptr<Widget>>& list);
    // Frees the surfaces (PurgeWhat bits) of widgets that cannot be seen;
    // with a target, stops once used has come down to it. Bytes freed.
    uint64_t purgeInvisible(int what, int64_t used, int64_t target);

    // "1 when f counts as 1": |f - 1| <= 1e-5 * max(1, |f|).
    static bool isOne(float f);

private:
    struct Hooks;
    static Hooks& hooks();
    static bool cachingAnimations();

    bool testFlag(uint16_t flag) const { return (m_flags & flag) != 0; }
    void setFlag(uint16_t flag, bool on) { m_flags = on ? (m_flags | flag) : (m_flags & ~flag); }
    std::shared_ptr<Widget> parentLocked() const { return m_parent.lock(); }
    void addCounts(int32_t content, int32_t dirty);
    // The levels below this widget (0 for a leaf), counted up to limit + 1
    // at most. With the tree mutex held.
    int32_t levelsBelow(int32_t limit) const;
    bool countsAsCached();
    void askScreen(const Rect& area);
    void releaseTextSurface();
    // The style's text can be seen and its cursor is switched on, at a
    // laid-out position.
    bool showsTextCursor() const;
    // Before a frame: the cursor's rectangle from the layout, and the blink
    // timer started over or stopped.
    void layoutTextCursor();
    void stopCursorTimer();
    void drawTextCursor(GraphicsEngine& engine, const Rect& rect);
    void releaseTextLayout();
    // The first line drawn of a layout of the whole text.
    int32_t firstLineShown(const TextLayout& layout) const;
    void scrollTextLayout(TextLayout& layout);
    void stopAnimations();
    void changeFlag(uint16_t flag, bool on, bool oldArea, uint32_t report);
    void setPositionCoordinate(int32_t Widget::*field, int32_t value, uint32_t bit);
    void setSizeCoordinate(int32_t Widget::*field, int32_t value, uint32_t bit);
    bool isLaidChild() const;
    // The renderX/Y/Width/Height bits of what differs.
    static uint32_t renderChanges(const Rect& before, const Rect& after);
    void layoutChildren(Size size);
    uint64_t purgeWalk(int what, Rect area, int32_t offsetX, int32_t offsetY, int64_t used, int64_t target);
    int32_t contentCount() const { return (m_contentMask != 0 ? 1 : 0) + m_descendantsWithContent; }

    const int32_t m_id;
    uint16_t m_flags = kDefaultFlags;
    uint32_t m_animatingProperties = 0;
    uint32_t m_contentMask = 0;
    Rect m_dirtyRect;
    float m_scale = 1.0f;
    int32_t m_transformOriginX = 0;
    int32_t m_transformOriginY = 0;
    Color m_backgroundColor;
    int16_t m_drawOrder = 0;
    float m_opacity = 1.0f;
    std::string m_name;
    std::shared_ptr<Surface> m_textSurface;
    std::shared_ptr<Image> m_images[2];
    Rect m_textPlacement;
    std::shared_ptr<TextStyle> m_textStyle;
    // The kept layout, the key of the style and the rectangle it was made
    // for.
    std::shared_ptr<TextLayout> m_textLayout;
    std::string m_layoutStyleKey;
    Rect m_layoutRect;
    int32_t m_textFirstLine = 0;
    int32_t m_renderTextFirstLine = 0;
    int32_t m_effectiveFirstLine = 0;
    // The first line changed since it was last reported.
    bool m_firstLineApplies = false;
    int32_t m_textCursorPosition = 0;
    int32_t m_renderTextCursorPosition = kUnset;
    Rect m_cursorRect;
    std::shared_ptr<CursorTimer> m_cursorTimer;
    void drawText(GraphicsEngine& engine, const Rect& content);
    std::string m_text;
    int16_t m_cacheCounter = 0;
    uint8_t m_cacheMode = CacheDefault;
    std::shared_ptr<Surface> m_cacheSurface;
    Rect m_cacheRect;
    Rect m_cacheSourceRect;
    std::shared_ptr<Surface> m_effectSurface;
    Rect m_effectRect;
    uint8_t m_layoutKind = LayoutNone;
    int16_t m_layoutStretch = 0;
    uint8_t m_layoutAlignment = kDefaultAlignment;
    int16_t m_layoutSpacing = 0;
    int32_t m_x = kUnset;
    int32_t m_y = kUnset;
    int32_t m_width = kUnset;
    int32_t m_height = kUnset;
    int32_t m_minWidth = 0;
    int32_t m_minHeight = 0;
    int32_t m_maxWidth = kUnset;
    int32_t m_maxHeight = kUnset;
    Rect m_renderRect;
    int16_t m_paddingLeft = 0;
    int16_t m_paddingRight = 0;
    int16_t m_paddingTop = 0;
    int16_t m_paddingBottom = 0;
    int16_t m_paddingWrap = 0;
    std::vector<std::shared_ptr<Widget>> m_children;
    // Counters are wider than the 16 bits a TV scene needs, so that large
    // trees cannot wrap them.
    int32_t m_nonZeroDrawOrderChildren = 0;
    int32_t m_descendantsWithContent = 0;
    int32_t m_dirtyDescendants = 0;
    std::vector<std::shared_ptr<Widget>> m_drawList;
    std::weak_ptr<Widget> m_parent;
    std::vector<std::weak_ptr<Listener>> m_listeners;
};

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif
