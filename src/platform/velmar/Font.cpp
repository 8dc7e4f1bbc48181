#include "Font.h"

#include "VelmarFreetype.h"

namespace quorvex {
namespace application {
namespace velmar {

Font::Font(std::string family, uint32_t size, int32_t weight, int32_t variant, std::string file,
           uint32_t attributes)
    : family(std::move(family)),
      size(size),
      weight(weight),
      variant(variant),
      file(std::move(file)),
      attributes(attributes) {}

Font::~Font() {
    unload();
}

void Font::load() {
    face = VelmarFreetype::loadFont(file, int32_t(size), attributes);
}

void Font::unload() {
    face.reset();
}

Rect Font::getStringRect(const Font* font, const std::string& text, const std::shared_ptr<Style>& style,
                         int32_t* advance) {
    if (!font || !font->face) {
        if (advance) *advance = 0;
        return Rect();
    }
    return font->face->measureText(text, style, advance);
}

int32_t Font::getHeight(const Font* font, const std::shared_ptr<Style>& style) {
    if (!font || !font->face) return 0;
    return font->face->getAscent(style);
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex
