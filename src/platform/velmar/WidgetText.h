#ifndef QUORVEX_VELMAR_WIDGETTEXT_H
#define QUORVEX_VELMAR_WIDGETTEXT_H

#include <functional>
#include <memory>
#include <string>

#include "Rect.h"

namespace quorvex {
namespace application {
namespace velmar {

class GraphicsEngine;

// What widgets need of the text subsystem: a style with a key that tells
// styles laying text out alike apart, and a laid-out text that knows its
// bounds and draws itself.
class TextStyle {
public:
    virtual ~TextStyle() = default;
    // Equal keys lay text out identically.
    virtual std::string cacheKey() const = 0;
    virtual bool wraps() const = 0;
};

class TextLayout {
public:
    virtual ~TextLayout() = default;
    // The laid-out text's extent relative to the rectangle it was laid
    // out in.
    virtual Rect bounds() const = 0;
    virtual void draw(GraphicsEngine& engine, const Rect& rect) const = 0;
};

// Lays text out in a style within a rectangle from a first line; set by
// the text subsystem (and by tests).
using TextLayouter = std::function<std::shared_ptr<TextLayout>(
    const std::string& text, const std::shared_ptr<TextStyle>& style, const Rect& rect, int32_t firstLine)>;

// The key under which widgets share a text surface: style key, content
// size and place, first line and the whole text, so that two texts never
// share one surface however alike they begin.
std::string textSurfaceKey(const std::string& styleKey, const Rect& content, int32_t firstLine,
                           const std::string& text);

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif
