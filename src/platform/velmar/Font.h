#ifndef QUORVEX_VELMAR_FONT_H
#define QUORVEX_VELMAR_FONT_H

#include <cstdint>
#include <memory>
#include <string>

#include "Rect.h"

namespace quorvex {
namespace application {
namespace velmar {

class Style;
class VelmarFreetype;

// A resolved font: one face file at one size with its attribute word. The
// font manager builds it; load gives it its face.
class Font {
public:
    Font(std::string family, uint32_t size, int32_t weight, int32_t variant, std::string file,
         uint32_t attributes);
    ~Font();
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    // Loads the face; without one, measuring gives empty results.
    void load();
    void unload();

    // (most negative left offset or 0, 0, extent, line box) of a UTF-8
    // text in the style's font; the pen movement through advance. All 0
    // without a face.
    static Rect getStringRect(const Font* font, const std::string& text, const std::shared_ptr<Style>& style,
                              int32_t* advance = nullptr);
    // The ascent at the style's size plus an outline's width; 0 without a
    // face.
    static int32_t getHeight(const Font* font, const std::shared_ptr<Style>& style);

    std::shared_ptr<VelmarFreetype> face;
    std::string family;
    uint32_t size = 0;
    int32_t weight = 0;
    int32_t variant = 0;
    std::string file;
    uint32_t attributes = 0;
};

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif
