#ifndef QUORVEX_VELMAR_VELMARFREETYPE_H
#define QUORVEX_VELMAR_VELMARFREETYPE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Rect.h"
#include "Variant.h"

namespace quorvex {
namespace application {
namespace velmar {

class Style;
class Surface;
namespace ftcache {
class CacheSize;
}

// One font face at one pixel size: metrics, measuring and CPU drawing.
// Every operation holds textEngineMutex() (FreetypeLibrary.h); callers on
// any thread may use a handle.
class VelmarFreetype {
public:
    explicit VelmarFreetype(std::shared_ptr<ftcache::CacheSize> size);
    ~VelmarFreetype();

    // A file path, "file://" URL or resource name; empty on failure.
    static std::shared_ptr<VelmarFreetype> loadFont(const std::string& url, int32_t pixelSize,
                                                    uint32_t attributes);

    // (overhang, 0, pen extent, line height); the advance sum (advances,
    // kerning and tracking) through advance when given.
    Rect measureText(const std::string& text, const std::shared_ptr<Style>& style,
                     int32_t* advance = nullptr);
    // One step of measureText, kerned against previous (0: none), always
    // taken as the final character.
    Rect measureChar(uint32_t codePoint, uint32_t previous, const std::shared_ptr<Style>& style,
                     int32_t* advance = nullptr);
    // Blends the text into the surface's pixels inside rect, the baseline
    // at rect.y + ascent.
    void drawText(const std::shared_ptr<Surface>& surface, const std::string& text, const Rect& rect,
                  const std::shared_ptr<Style>& style);

    // ceil(ascender) + outline width.
    int32_t getAscent(const std::shared_ptr<Style>& style);
    // ceil(descender) + outline width (negative for ordinary fonts).
    int32_t getDescent(const std::shared_ptr<Style>& style);
    void computeMonospaceWidth();

    // FreeType's glyph index of a code point, 0 when the face has none.
    uint32_t glyphIndex(uint32_t codePoint);

    const std::shared_ptr<ftcache::CacheSize>& cacheSize() const { return m_size; }

    // [{"name": "freetype", "compiled": ..., "runtime": ...}].
    static std::vector<base::Variant> getLibraryInfo();

private:
    std::shared_ptr<ftcache::CacheSize> m_size;
};

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif
