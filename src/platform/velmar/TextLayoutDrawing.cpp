// Drawing a finished layout: run backgrounds, shadow, raised or depressed
// edges, then the text with its underline and strike-through.

#include "Font.h"
#include "GraphicsEngine.h"
#include "Log.h"
#include "Style.h"
#include "Surface.h"
#include "TextLayout.h"
#include "TraceArea.h"
#include "VelmarFreetype.h"

namespace quorvex {
namespace application {
namespace velmar {

namespace {

bool isZero(const Color& c) {
    return c.r == 0 && c.g == 0 && c.b == 0 && c.a == 0;
}

bool hasEdgePasses(const Style& style) {
    return style.edgeEffect.type != Style::EdgeEffect::None &&
           style.edgeEffect.type != Style::EdgeEffect::Outline;
}

}  // namespace

void drawStyledText(GraphicsEngine& engine, const std::string& text, const Rect& rect,
                    const std::shared_ptr<Style>& style) {
    if (engine.isScreen() || !engine.target()) {
        base::Log::error(
            TRACE_VELMAR_GRAPHICS,
            "ATTEMPT TO DRAW TEXT DIRECTLY TO THE SCREEN. NOT YET IMPLEMENTED. THERE WILL BE MISSING TEXT");
        return;
    }
    Font* font = style ? style->getFont() : nullptr;
    if (!font || !font->face) return;
    // Glyphs are blended into the pixels on the CPU: the GL pass ends first
    // so that its fills and clears are in the pixels read back, and begins
    // again afterwards on what was written.
    const float opacity = engine.opacity();
    const bool blend = engine.blend();
    const Rect clip = engine.clip();
    engine.end();
    font->face->drawText(engine.target(), text, rect, style);
    engine.begin();
    engine.setOpacity(opacity);
    engine.setBlend(blend);
    if (clip != Rect{0, 0, engine.target()->getWidth(), engine.target()->getHeight()}) engine.setClip(clip);
}

void TextLayout::draw(GraphicsEngine& engine, const Rect& area) const {
    if (!style) return;
    int32_t offset = 0;
    const size_t first = firstDrawnLine(&offset);
    if (hasBackground) {
        for (size_t i = first; i < lines.size(); ++i) {
            const TextLayoutLine& l = lines[i];
            for (const TextLayoutRun& run : l.runs) {
                if (!run.style || isZero(run.style->backgroundColor)) continue;
                const Style& rs = *run.style;
                Rect box{run.rect.x + area.x, l.rect.y + area.y - offset, run.rect.width, l.rect.height};
                bool grown = false;
                if (hasEdgePasses(rs) && rs.edgeEffect.width != 0) {
                    const int32_t e = rs.edgeEffect.width;
                    box = Rect{box.x - e, box.y - e, box.width + 2 * e, box.height + 2 * e};
                    grown = true;
                }
                const int32_t dx = rs.shadow.offsetX;
                const int32_t dy = rs.shadow.offsetY;
                if (dx != 0 || dy != 0) {
                    const Rect shadowBox{run.rect.x + area.x + dx, run.rect.y + area.y - offset + dy,
                                         run.rect.width, run.rect.height};
                    if (box.isEmpty())
                        box = shadowBox;
                    else if (!shadowBox.isEmpty())
                        box.unite(shadowBox);
                }
                box.height =
                    std::max(box.height, std::max(l.rect.height, l.rect.height + dy + (grown ? 1 : 0)));
                engine.fill(box, rs.backgroundColor);
            }
        }
    }
    int32_t dx = style->shadow.offsetX;
    int32_t dy = style->shadow.offsetY;
    const int32_t e = style->edgeEffect.width;
    if (dx != 0 || dy != 0) {
        if (hasEdgePasses(*style)) {
            dx += dx > 0 ? e : -e;
            dy += dy > 0 ? e : -e;
        }
        drawPass(engine, area.translated(dx, dy), style->shadow.color);
    }
    if (style->edgeEffect.type != Style::EdgeEffect::None && e != 0) {
        if (style->edgeEffect.type == Style::EdgeEffect::Raised) {
            drawPass(engine, area.translated(-1, -1), style->edgeEffect.color1);
            drawPass(engine, area.translated(1, 1), style->edgeEffect.color2);
        } else if (style->edgeEffect.type == Style::EdgeEffect::Depressed) {
            drawPass(engine, area.translated(-1, -1), style->edgeEffect.color2);
            drawPass(engine, area.translated(1, 1), style->edgeEffect.color1);
        }
    }
    drawPass(engine, area, Color{0, 0, 0, 0});
}

void TextLayout::drawPass(GraphicsEngine& engine, const Rect& area, const Color& color) const {
    int32_t offset = 0;
    const size_t first = firstDrawnLine(&offset);
    const bool override = !isZero(color);
    for (size_t i = first; i < lines.size(); ++i) {
        const TextLayoutLine& l = lines[i];
        if (int64_t(l.rect.y) - offset + area.y >= area.height) break;
        for (const TextLayoutRun& run : l.runs) {
            if (!run.style) continue;
            const int32_t x = run.rect.x + area.x;
            const int32_t y = run.rect.y + area.y - offset;
            const int32_t h = run.rect.height;
            const int32_t thickness = h < 14 ? 1 : h / 14;
            const int32_t ascent = fontHeight(run.style);
            Rect underline;
            Rect strike;
            if (run.style->underline) underline = Rect{x, y + ascent + thickness, run.rect.width, thickness};
            if (run.style->strikethrough) strike = Rect{x, y + ascent - h / 4, run.rect.width, thickness};
            std::shared_ptr<Style> drawing = run.style;
            if (override) {
                drawing = std::make_shared<Style>(*run.style);
                drawing->color = color;
                drawing->styleKey.clear();
            }
            if (run.rect.width > 0 && run.rect.height > 0)
                drawStyledText(engine, run.text, Rect{x, y, run.rect.width, h}, drawing);
            if (!underline.isEmpty()) {
                const int32_t u = drawing->edgeEffect.width;
                if (drawing->edgeEffect.type == Style::EdgeEffect::Outline && u > 0) {
                    const Color& c1 = drawing->edgeEffect.color1;
                    engine.fill(Rect{underline.x, underline.y - u, underline.width, u}, c1);
                    engine.fill(Rect{underline.x, underline.y + underline.height, underline.width, u}, c1);
                    engine.fill(Rect{underline.x - u, underline.y - u, u, underline.height + 2 * u}, c1);
                    engine.fill(
                        Rect{underline.x + underline.width, underline.y - u, u, underline.height + 2 * u},
                        c1);
                }
                engine.fill(underline, drawing->color);
            }
            if (!strike.isEmpty()) engine.fill(strike, drawing->color);
        }
    }
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex
