#include "VelmarFreetype.h"

#include <algorithm>
#include <cstdlib>

#include "Configuration.h"
#include "FreetypeCache.h"
#include "IteratorsCache.h"
#include "Log.h"
#include "Style.h"
#include "Surface.h"
#include "TraceArea.h"

namespace quorvex {
namespace application {
namespace velmar {
namespace {

int32_t ceil26(FT_Pos value) {
    return int32_t((value + 63) >> 6);
}

// Dashes end a text without their ink counting past the advance.
bool isDash(uint32_t c) {
    static const uint32_t dashes[] = {0x002D, 0x058A, 0x05BE, 0x1400, 0x1806, 0x2010, 0x2012, 0x2013,
                                      0x2014, 0x2015, 0x2E17, 0x2E1A, 0x2E3A, 0x2E3B, 0x301C, 0x3030,
                                      0x30A0, 0xFE31, 0xFE32, 0xFE58, 0xFE63, 0xFF0D};
    return std::find(std::begin(dashes), std::end(dashes), c) != std::end(dashes);
}

int32_t outlineWidth(const Style* style) {
    return style && style->edgeEffect.type == Style::EdgeEffect::Outline ? style->edgeEffect.width : 0;
}

// What the operations need of a style; a missing style reads as the
// defaults.
struct TextParameters {
    explicit TextParameters(const Style* style)
        : kerning(style ? style->typography.kerning : true),
          tracking(style ? int32_t(style->typography.tracking) : 0),
          outline(outlineWidth(style)) {}
    bool kerning;
    int32_t tracking;
    int32_t outline;
};

}  // namespace

namespace ftcache {

// The state of one drawText: the pen and the locked target.
class GlyphPainter {
public:
    GlyphPainter(const Rect& rect, const Style* style, Surface::PixelLock& lock, const Surface& surface)
        : m_rect(rect),
          m_lock(lock),
          m_surfaceWidth(surface.getWidth()),
          m_surfaceHeight(surface.getHeight()),
          m_hasAlpha(surface.hasAlpha()) {
        if (style) {
            m_color = style->color;
            m_borderColor = style->edgeEffect.color1;
        }
    }

    void blend(const GlyphSpan& glyph, int32_t baseline);

    int32_t pen = 0;
    uint32_t previous = 0;

private:
    void compose(uint8_t* pixel, const Color& color, int32_t coverage) const;

    Rect m_rect;
    Surface::PixelLock& m_lock;
    int32_t m_surfaceWidth;
    int32_t m_surfaceHeight;
    bool m_hasAlpha;
    Color m_color{0, 0, 0, 255};
    Color m_borderColor{0, 0, 0, 255};
};

void GlyphPainter::blend(const GlyphSpan& glyph, int32_t baseline) {
    const Rect& r = m_rect;
    int64_t x0 = int64_t(r.x) + pen;
    const int64_t extra = x0 + glyph.smallestX < 0 ? -(x0 + glyph.smallestX) : 0;
    if (int64_t(r.x) + r.width < int64_t(r.x) + pen + extra) return;
    if (int64_t(r.y) + r.height < int64_t(r.y) + baseline - glyph.bearingY) return;
    if (std::min(glyph.inkWidth(), r.width) < 1) return;
    if (std::min(glyph.inkHeight(), r.height) < 1) return;
    pen += int32_t(extra);
    x0 = int64_t(r.x) + pen;
    const int64_t clipRight = std::min<int64_t>(m_surfaceWidth, int64_t(r.x) + r.width);
    const int64_t clipBottom = std::min<int64_t>(m_surfaceHeight, int64_t(r.y) + r.height);
    const int bytesPerPixel = (m_lock.format & 0x2) ? 4 : 3;

    auto paint = [&](const std::vector<GlyphSpan::Span>& spans, const Color& color) {
        for (const GlyphSpan::Span& span : spans) {
            const int64_t row = int64_t(r.y) + glyph.borderWidth + baseline - span.y - 1;
            if (row < 0 || row >= clipBottom) continue;
            const int64_t x = x0 + span.x;
            int64_t length = span.width;
            if (x + length >= clipRight) length = clipRight - x;
            if (length <= 0) continue;
            uint8_t* line = m_lock.data + row * m_lock.bytesPerLine;
            for (int64_t column = std::max<int64_t>(x, 0); column < x + length; ++column)
                compose(line + column * bytesPerPixel, color, span.coverage);
        }
    };
    paint(glyph.borderSpans, m_borderColor);
    paint(glyph.spans, m_color);
}

void GlyphPainter::compose(uint8_t* pixel, const Color& color, int32_t coverage) const {
    // Byte positions of red, green, blue and alpha (-1: none) per layout.
    static const struct {
        uint32_t format;
        int red, green, blue, alpha;
    } layouts[] = {{2, 2, 1, 0, 3},   {4, 2, 1, 0, -1}, {34, 0, 1, 2, 3},
                   {36, 0, 1, 2, -1}, {66, 3, 2, 1, 0}, {98, 1, 2, 3, 0}};
    const auto* layout = std::find_if(std::begin(layouts), std::end(layouts),
                                      [this](const auto& l) { return l.format == (m_lock.format & 0x66); });
    if (layout == std::end(layouts)) return;
    const int red = layout->red;
    const int green = layout->green;
    const int blue = layout->blue;
    const int alpha = layout->alpha;
    const bool premultiplied = (m_lock.format & 0x10) && m_hasAlpha;
    int dr = pixel[red];
    int dg = pixel[green];
    int db = pixel[blue];
    const int da = alpha >= 0 ? pixel[alpha] : 255;
    if (premultiplied && da != 0 && da != 255) {
        dr = (dr * 255 / da) & 0xFF;
        dg = (dg * 255 / da) & 0xFF;
        db = (db * 255 / da) & 0xFF;
    }
    const float fa = (float(color.a) / 255.0f) * (float(coverage) / 255.0f);
    const float daf = float(da) / 255.0f;
    const float out = fa + daf * (1.0f - fa);
    int r = 0;
    int g = 0;
    int b = 0;
    int a = 0;
    // Nothing over nothing stays transparent black (no division by 0).
    if (out > 0.0f) {
        r = int((fa * color.r + (1.0f - fa) * daf * dr) / out);
        g = int((fa * color.g + (1.0f - fa) * daf * dg) / out);
        b = int((fa * color.b + (1.0f - fa) * daf * db) / out);
        a = int(out * 255.0f);
    }
    if (premultiplied) {
        if (a == 0) {
            r = g = b = 0;
        } else if (a != 255) {
            r = int(float(a) / 255.0f * r);
            g = int(float(a) / 255.0f * g);
            b = int(float(a) / 255.0f * b);
        }
    }
    pixel[red] = uint8_t(r);
    pixel[green] = uint8_t(g);
    pixel[blue] = uint8_t(b);
    if (alpha >= 0) pixel[alpha] = uint8_t(a);
}

}  // namespace ftcache

VelmarFreetype::VelmarFreetype(std::shared_ptr<ftcache::CacheSize> size) : m_size(std::move(size)) {}

VelmarFreetype::~VelmarFreetype() {
    base::ScopedMutex lock(textEngineMutex());
    m_size.reset();
}

namespace {

// Makes the handle's size the face's active one; false (logged) when
// FreeType refuses.
bool activate(const std::shared_ptr<ftcache::CacheSize>& size) {
    if (!size) return false;
    const FT_Error error = FT_Activate_Size(size->size);
    if (error) {
        base::Log::error(TRACE_VELMAR_TEXT, "FreeType: Unable to activate size from cache: %s",
                         ftcache::errorString(error));
        return false;
    }
    return true;
}

}  // namespace

std::shared_ptr<VelmarFreetype> VelmarFreetype::loadFont(const std::string& url, int32_t pixelSize,
                                                         uint32_t attributes) {
    base::ScopedMutex lock(textEngineMutex());
    pixelSize = int32_t(Style::clampSize(pixelSize));
    ftcache::FreetypeCache& cache = ftcache::cache();
    const std::string identifier = url + ":" + std::to_string(attributes);
    std::shared_ptr<ftcache::CacheSize> size = cache.getSize(identifier, pixelSize);
    if (!size) {
        const std::string fileUrl = base::Configuration::fileUrl(url);
        if (fileUrl.size() > 7 && fileUrl.compare(0, 7, "file://") == 0) {
            cache.addFontFile(identifier, fileUrl.substr(7), attributes);
        } else {
            base::DataBuffer data = base::Configuration::readFile(url);
            if (data.empty()) {
                base::Log::error(TRACE_VELMAR_TEXT, "FreeType: Unable to get resource %s",
                                 identifier.c_str());
                return nullptr;
            }
            cache.addFontData(identifier, data, attributes);
        }
        size = cache.getSize(identifier, pixelSize);
        if (!size) return nullptr;
    }
    return std::make_shared<VelmarFreetype>(size);
}

uint32_t VelmarFreetype::glyphIndex(uint32_t codePoint) {
    base::ScopedMutex lock(textEngineMutex());
    return FT_Get_Char_Index(m_size->face->face, codePoint);
}

namespace {

// One character of a measurement: the walk's state and its step.
struct Measure {
    int32_t pen = 0;
    int32_t height = 0;
    int32_t advance = 0;
    int32_t overhang = 0;
    uint32_t previous = 0;

    void step(ftcache::CacheSize& size, const std::shared_ptr<ftcache::CacheSize>& handle,
              uint32_t glyphIndex, bool final, const TextParameters& parameters) {
        FT_Face face = size.face->face;
        std::shared_ptr<GlyphSpan> glyph = ftcache::cache().glyphSpan(handle, glyphIndex, parameters.outline);
        if (!glyph) return;
        advance += glyph->advance;
        if (pen + glyph->minX < 0) overhang = std::min(overhang, pen + glyph->minX);
        if (parameters.kerning && previous != 0) {
            FT_Vector kerning{};
            FT_Get_Kerning(face, previous, glyphIndex, FT_KERNING_DEFAULT, &kerning);
            const int32_t k = ceil26(kerning.x);
            advance += k;
            pen += k;
        }
        const int32_t t = parameters.tracking;
        const int32_t width =
            final ? std::max(glyph->inkWidth(), glyph->advance) + (t > 0 ? t : 0) : glyph->advance + t;
        advance += t;
        if (width >= 0) pen += width;
        previous = glyphIndex;
        height = std::abs(ceil26(size.size->metrics.descender)) + ceil26(size.size->metrics.ascender) + 1 +
                 2 * parameters.outline;
    }
};

}  // namespace

Rect VelmarFreetype::measureText(const std::string& text, const std::shared_ptr<Style>& style,
                                 int32_t* advance) {
    base::ScopedMutex lock(textEngineMutex());
    if (advance) *advance = 0;
    if (!activate(m_size)) return Rect();
    if (m_size->monospaceWidth == -1) computeMonospaceWidth();
    const TextParameters parameters(style.get());
    Measure measure;
    FT_Face face = m_size->face->face;
    const char* const end = text.data() + text.size();
    for (const char* cursor = text.data(); cursor < end;) {
        const uint32_t code = decodeUtf8(cursor, end);
        const bool final = cursor >= end && !isDash(code);
        measure.step(*m_size, m_size, FT_Get_Char_Index(face, code), final, parameters);
    }
    if (advance) *advance = measure.advance;
    return Rect{measure.overhang, 0, measure.pen, measure.height};
}

Rect VelmarFreetype::measureChar(uint32_t codePoint, uint32_t previous, const std::shared_ptr<Style>& style,
                                 int32_t* advance) {
    base::ScopedMutex lock(textEngineMutex());
    if (advance) *advance = 0;
    if (!activate(m_size)) return Rect();
    if (m_size->monospaceWidth == -1) computeMonospaceWidth();
    FT_Face face = m_size->face->face;
    Measure measure;
    measure.previous = previous ? FT_Get_Char_Index(face, previous) : 0;
    measure.step(*m_size, m_size, FT_Get_Char_Index(face, codePoint), true, TextParameters(style.get()));
    if (advance) *advance = measure.advance;
    return Rect{measure.overhang, 0, measure.pen, measure.height};
}

void VelmarFreetype::drawText(const std::shared_ptr<Surface>& surface, const std::string& text,
                              const Rect& rect, const std::shared_ptr<Style>& style) {
    if (!surface) return;
    // The pixels first, then the engine: a thread that holds a surface's
    // lock may measure text, so the engine's lock is never held while
    // waiting for a surface.
    Surface::PixelLock pixels(surface, Surface::PixelLock::ReadWrite);
    base::ScopedMutex lock(textEngineMutex());
    const bool active = activate(m_size);
    if (!active || !pixels.data) return;
    if (m_size->monospaceWidth == -1) computeMonospaceWidth();
    const TextParameters parameters(style.get());
    ftcache::GlyphPainter painter(rect, style.get(), pixels, *surface);
    FT_Face face = m_size->face->face;
    const int32_t baseline = ceil26(m_size->size->metrics.ascender);
    const char* const end = text.data() + text.size();
    for (const char* cursor = text.data(); cursor < end;) {
        const uint32_t glyphIndex = FT_Get_Char_Index(face, decodeUtf8(cursor, end));
        if (parameters.kerning && painter.previous != 0) {
            FT_Vector kerning{};
            FT_Get_Kerning(face, painter.previous, glyphIndex, FT_KERNING_DEFAULT, &kerning);
            painter.pen += ceil26(kerning.x);
        }
        std::shared_ptr<GlyphSpan> glyph = ftcache::cache().glyphSpan(m_size, glyphIndex, parameters.outline);
        if (!glyph) continue;
        painter.blend(*glyph, baseline);
        painter.previous = glyphIndex;
        const int32_t step = parameters.tracking + glyph->advance;
        if (step >= 0) painter.pen += step;
    }
}

int32_t VelmarFreetype::getAscent(const std::shared_ptr<Style>& style) {
    base::ScopedMutex lock(textEngineMutex());
    if (!activate(m_size)) return 0;
    return ceil26(m_size->size->metrics.ascender) + outlineWidth(style.get());
}

int32_t VelmarFreetype::getDescent(const std::shared_ptr<Style>& style) {
    base::ScopedMutex lock(textEngineMutex());
    if (!activate(m_size)) return 0;
    return ceil26(m_size->size->metrics.descender) + outlineWidth(style.get());
}

void VelmarFreetype::computeMonospaceWidth() {
    base::ScopedMutex lock(textEngineMutex());
    const uint32_t m = FT_Get_Char_Index(m_size->face->face, 0x6D);
    std::shared_ptr<GlyphSpan> glyph = ftcache::cache().glyphSpan(m_size, m, 0);
    m_size->monospaceWidth = glyph ? glyph->maxX - glyph->minX + 1 : 0;
}

std::vector<base::Variant> VelmarFreetype::getLibraryInfo() {
    base::Variant info;
    info["name"] = "freetype";
    info["compiled"] = std::to_string(FREETYPE_MAJOR) + "." + std::to_string(FREETYPE_MINOR) + "." +
                       std::to_string(FREETYPE_PATCH);
    FT_Library probe = nullptr;
    FT_Error error = FT_Init_FreeType(&probe);
    if (error) {
        base::Log::error(TRACE_VELMAR_TEXT, "FreeType: (getLibraryInfo) Unable to initialize freetype: %s",
                         ftcache::errorString(error));
        info["runtime"] = ftcache::errorString(error);
        return {info};
    }
    FT_Int major = 0;
    FT_Int minor = 0;
    FT_Int patch = 0;
    FT_Library_Version(probe, &major, &minor, &patch);
    info["runtime"] = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    error = FT_Done_FreeType(probe);
    if (error) {
        base::Log::error(TRACE_VELMAR_TEXT, "FreeType: (getLibraryInfo) Unable to close freetype: %s",
                         ftcache::errorString(error));
        info["runtime"] = ftcache::errorString(error);
    }
    return {info};
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex
