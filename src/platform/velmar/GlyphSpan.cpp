#include "GlyphSpan.h"

#include FT_OUTLINE_H
#include FT_GLYPH_H
#include FT_STROKER_H

#include <algorithm>

#include "FontManager.h"
#include "FreetypeLibrary.h"
#include "Log.h"
#include "TraceArea.h"

namespace quorvex {
namespace application {
namespace velmar {
namespace {

struct SpanSink {
    std::vector<GlyphSpan::Span>* spans;
    int32_t smallestX;
};

void collectSpans(int y, int count, const FT_Span* spans, void* user) {
    SpanSink* sink = static_cast<SpanSink*>(user);
    for (int i = 0; i < count; ++i) {
        sink->spans->push_back(GlyphSpan::Span{spans[i].x, y, spans[i].len, spans[i].coverage});
        sink->smallestX = std::min<int32_t>(sink->smallestX, spans[i].x);
    }
}

FT_Error rasterise(FT_Library library, FT_Outline* outline, SpanSink* sink) {
    FT_Raster_Params params{};
    params.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT;
    params.gray_spans = collectSpans;
    params.user = sink;
    return FT_Outline_Render(library, outline, &params);
}

int32_t ceil26(FT_Pos value) {
    return int32_t((value + 63) >> 6);
}

}  // namespace

bool GlyphSpan::render(FT_GlyphSlot slot, uint32_t attributes, int32_t monospaceWidth) {
    if (slot->format != FT_GLYPH_FORMAT_OUTLINE) return false;
    spans.clear();
    borderSpans.clear();
    minX = maxX = minY = maxY = 0;
    smallestX = 0;

    if (attributes & FontSlant) {
        FT_Matrix shear{0x10000, 0x6000, 0, 0x10000};
        FT_Outline_Transform(&slot->outline, &shear);
    }
    if (attributes & FontEmbolden) {
        FT_Face face = slot->face;
        const FT_Pos strength = FT_MulFix(face->units_per_EM, face->size->metrics.y_scale) / 24;
        FT_Outline_Embolden(&slot->outline, strength);
    }

    SpanSink inner{&spans, INT32_MAX};
    const FT_Error error = rasterise(library, &slot->outline, &inner);
    if (error) {
        base::Log::error(TRACE_VELMAR_TEXT, "FreeType: Unable to render outline: %s",
                         ftcache::errorString(error));
        return false;
    }
    smallestX = std::min<int32_t>(0, inner.smallestX);

    if (borderWidth > 0) {
        FT_Stroker stroker = nullptr;
        FT_Error strokeError = FT_Stroker_New(library, &stroker);
        if (strokeError) {
            base::Log::error(TRACE_VELMAR_TEXT, "FreeType: Unable to create new stroker: %s",
                             ftcache::errorString(strokeError));
            return false;
        }
        FT_Stroker_Set(stroker, FT_Fixed(borderWidth) * 64, FT_STROKER_LINECAP_ROUND,
                       FT_STROKER_LINEJOIN_ROUND, 0);
        FT_Glyph glyph = nullptr;
        strokeError = FT_Get_Glyph(slot, &glyph);
        if (strokeError) {
            FT_Stroker_Done(stroker);
            base::Log::error(TRACE_VELMAR_TEXT, "FreeType: Unable to get glyph for slot: %s",
                             ftcache::errorString(strokeError));
            return false;
        }
        strokeError = FT_Glyph_StrokeBorder(&glyph, stroker, false, true);
        if (strokeError) {
            FT_Stroker_Done(stroker);
            FT_Done_Glyph(glyph);
            base::Log::error(TRACE_VELMAR_TEXT, "FreeType: Unable to stroke border: %s",
                             ftcache::errorString(strokeError));
            return false;
        }
        if (glyph->format == FT_GLYPH_FORMAT_OUTLINE) {
            SpanSink border{&borderSpans, INT32_MAX};
            rasterise(library, &reinterpret_cast<FT_OutlineGlyph>(glyph)->outline, &border);
            for (Span& span : spans) span.x += borderWidth;
            for (Span& span : borderSpans) span.x += borderWidth;
        }
        FT_Stroker_Done(stroker);
        FT_Done_Glyph(glyph);
    }

    bearingX = ceil26(slot->metrics.horiBearingX);
    bearingY = ceil26(slot->metrics.horiBearingY);

    if (!spans.empty()) {
        minX = maxX = spans.front().x;
        minY = maxY = spans.front().y;
        auto widen = [this](const Span& span) {
            minX = std::min(minX, span.x);
            maxX = std::max(maxX, span.x + span.width - 1);
            minY = std::min(minY, span.y);
            maxY = std::max(maxY, span.y);
        };
        for (const Span& span : spans) widen(span);
        for (const Span& span : borderSpans) widen(span);
    }

    if (attributes & FontMonospace) {
        const int32_t boxWidth = maxX - minX + 1;
        const int32_t cell = monospaceWidth == -1 ? boxWidth : monospaceWidth;
        advance = cell + 2 * borderWidth;
        const int32_t shift = (advance - boxWidth) / 2;
        for (Span& span : spans) span.x += shift;
        for (Span& span : borderSpans) span.x += shift;
    } else {
        advance = 2 * borderWidth + ceil26(slot->advance.x);
    }
    return true;
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex
