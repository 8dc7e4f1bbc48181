#ifndef QUORVEX_VELMAR_GLYPHSPAN_H
#define QUORVEX_VELMAR_GLYPHSPAN_H

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdint>
#include <vector>

namespace quorvex {
namespace application {
namespace velmar {

// One rendered glyph as horizontal coverage runs: the inner shape and,
// for an outline edge, the border around it.
class GlyphSpan {
public:
    struct Span {
        int32_t x;  // pixels from the pen
        int32_t y;  // FreeType row, growing upwards; 0 just above the baseline
        int32_t width;
        int32_t coverage;  // 0..255
    };

    GlyphSpan(int32_t borderWidth, FT_Library library) : borderWidth(borderWidth), library(library) {}

    // Rasterises the slot's outline with the attribute word's slant, bold
    // and monospace; false (and no spans) when it is not an outline or
    // FreeType fails.
    bool render(FT_GlyphSlot slot, uint32_t attributes, int32_t monospaceWidth);

    // Ink extent on one axis: max + 1 when min >= 0, else max - min + 1.
    int32_t inkWidth() const { return minX >= 0 ? maxX + 1 : maxX - minX + 1; }
    int32_t inkHeight() const { return minY >= 0 ? maxY + 1 : maxY - minY + 1; }

    int32_t minX = 0;
    int32_t maxX = 0;
    int32_t minY = 0;
    int32_t maxY = 0;
    int32_t advance = 0;
    int32_t bearingX = 0;
    int32_t bearingY = 0;
    int32_t smallestX = 0;  // never above 0
    int32_t borderWidth = 0;
    std::vector<Span> spans;
    std::vector<Span> borderSpans;
    FT_Library library = nullptr;
};

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif
