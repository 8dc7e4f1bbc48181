#include "WidgetText.h"

#include "Style.h"

namespace quorvex {
namespace application {
namespace velmar {

TextLayouter textLayouter() {
    return [](const std::string& text, const std::shared_ptr<TextStyle>& textStyle, const Rect& rect,
              int32_t firstLine) -> std::shared_ptr<TextLayout> {
        const auto style = std::dynamic_pointer_cast<Style>(textStyle);
        if (!style) return nullptr;
        const bool bounded = style->truncation.position != Style::Truncation::None || style->maxLines != 0;
        auto layout = std::make_shared<TextLayout>(
            TextLayout::parseRichText(text.c_str(), rect, style, bounded ? firstLine : 0));
        if (!bounded) layout->firstLine = std::max(firstLine, 0);
        return layout;
    };
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex
