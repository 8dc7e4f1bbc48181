#ifndef QUORVEX_VELMAR_WIDGETTEXT_H
#define QUORVEX_VELMAR_WIDGETTEXT_H

#include <functional>
#include <memory>
#include <string>

#include "Rect.h"
#include "TextLayout.h"

namespace quorvex {
namespace application {
namespace velmar {

// What widgets need of a text style: a key that tells styles laying text
// out alike apart. The laid-out text is a TextLayout: its bounds relative
// to the rectangle it was laid out in, and draw.
class TextStyle {
public:
    virtual ~TextStyle() = default;
    // Equal keys lay text out identically.
    virtual std::string cacheKey() const = 0;
    virtual bool wraps() const = 0;
};

// The style neither truncates nor limits its lines: its text is laid out
// whole, from line 0, and scrolling only changes the first line drawn.
// Styles the text subsystem does not know count as unbounded.
bool isUnbounded(const std::shared_ptr<TextStyle>& style);

// Lays text out in a style within a rectangle from a first line. The
// real layout (textLayouter()) unless tests set another.
using TextLayouter = std::function<std::shared_ptr<TextLayout>(
    const std::string& text, const std::shared_ptr<TextStyle>& style, const Rect& rect, int32_t firstLine)>;

// Lays a text out with TextLayout::parseRichText when the style is a
// Style (nothing for other styles); a style that neither truncates nor
// limits its lines starts at line 0 and scrolls by firstLine instead.
TextLayouter textLayouter();

// The key under which widgets share a text surface: style key, content
// size and place, first line and the whole text, so that two texts never
// share one surface however alike they begin.
std::string textSurfaceKey(const std::string& styleKey, const Rect& content, int32_t firstLine,
                           const std::string& text);

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif
