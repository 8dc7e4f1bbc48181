#include "TextLayout.h"

#include <algorithm>

#include "Font.h"
#include "IteratorsCache.h"
#include "Log.h"
#include "Style.h"
#include "TraceArea.h"
#include "VelmarFreetype.h"

namespace quorvex {
namespace application {
namespace velmar {

namespace {

constexpr int32_t kUnbounded = TextLayout::kUnbounded;

bool isTrimSpace(uint32_t c) {
    return c == 0x20 || c == 0xA0 || c == 0x1680 || c == 0x180E || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

int32_t negativeX(const Rect& r) {
    return r.x < 0 ? -r.x : 0;
}

}  // namespace

std::string ltrim(const std::string& text) {
    size_t at = 0;
    while (at < text.size()) {
        const char* cursor = text.data() + at;
        if (!isTrimSpace(decodeUtf8(cursor, text.data() + text.size()))) break;
        at = size_t(cursor - text.data());
    }
    return text.substr(at);
}

std::string rtrim(const std::string& text) {
    size_t end = text.size();
    while (end > 0) {
        const size_t start = utf8LastStart(text.data(), end);
        const char* cursor = text.data() + start;
        if (!isTrimSpace(decodeUtf8(cursor, text.data() + end))) break;
        end = start;
    }
    return text.substr(0, end);
}

Rect measureString(const std::string& text, const std::shared_ptr<Style>& style, int32_t* advance) {
    if (advance) *advance = 0;
    if (!style) return Rect();
    return Font::getStringRect(style->getFont(), text, style, advance);
}

Rect measureChar(uint32_t codePoint, uint32_t previous, const std::shared_ptr<Style>& style,
                 int32_t* advance) {
    if (advance) *advance = 0;
    Font* font = style ? style->getFont() : nullptr;
    if (!font || !font->face) return Rect();
    int32_t sum = 0;
    const Rect r = font->face->measureChar(codePoint, previous, style, &sum);
    // The glue may give no advance: the rectangle's width stands in.
    if (advance) *advance = sum ? sum : r.width;
    return r;
}

int32_t fontHeight(const std::shared_ptr<Style>& style) {
    return style ? Font::getHeight(style->getFont(), style) : 0;
}

// --- runs and lines -------------------------------------------------------

void TextLayoutRun::reset() {
    *this = TextLayoutRun();
}

bool TextLayoutRun::trimTrailingWhitespace(bool isFirst) {
    if (text.empty()) return true;
    std::string trimmed = rtrim(text);
    if (trimmed == text) return false;
    text = std::move(trimmed);
    const Rect measured = measureString(text, style);
    rect.width = measured.width + (isFirst ? negativeX(measured) : 0);
    lastChar = firstChar + int32_t(utf8Length(text.data(), text.size())) - 1;
    return true;
}

void TextLayoutLine::addRun(const TextLayoutRun& run) {
    runs.push_back(run);
    rect.unite(run.rect);
}

void TextLayoutLine::translate(int32_t dx, int32_t dy) {
    rect.translate(dx, dy);
    for (TextLayoutRun& run : runs) run.rect.translate(dx, dy);
}

void TextLayoutLine::reset() {
    runs.clear();
    rect = Rect();
    maxHeight = 0;
    firstChar = 0;
    lastChar = 0;
    offsetX = 0;
    offsetY = 0;
}

void TextLayoutLine::computeRect() {
    rect = Rect();
    for (TextLayoutRun& run : runs) {
        const int32_t h = fontHeight(run.style);
        if (h < maxHeight)
            run.rect.y += run.style && run.style->scriptOffset ? maxHeight - run.style->scriptLineHeight
                                                               : maxHeight - h;
        rect.unite(run.rect);
    }
}

void TextLayoutLine::updateRect() {
    maxHeight = 0;
    rect = Rect();
    for (const TextLayoutRun& run : runs) {
        maxHeight = std::max(maxHeight, fontHeight(run.style));
        rect.unite(run.rect);
    }
}

void TextLayoutLine::removeLastRun() {
    if (!runs.empty()) runs.pop_back();
    updateRect();
}

void TextLayoutLine::trimTrailingWhitespace() {
    bool changed = false;
    for (size_t i = runs.size(); i-- > 0;) {
        if (!runs[i].trimTrailingWhitespace(i == 0)) break;
        changed = true;
        if (runs[i].rect.width > 0) break;
        if (runs.size() > 1) runs.erase(runs.begin() + long(i));
    }
    if (runs.size() >= 2 && runs.front().text.empty()) {
        runs.erase(runs.begin());
        changed = true;
    }
    if (changed) updateRect();
}

// --- the layout -----------------------------------------------------------

TextLayout::~TextLayout() = default;

void TextLayout::cleanup() {
    IteratorsCache::instance().clear();
}

TextLayout TextLayout::parseRichText(const char* text, const Rect& area,
                                     const std::shared_ptr<Style>& baseStyle, int32_t first) {
    TextLayout layout;
    layout.trimLeading = true;
    layout.firstLine = std::max(first, 0);
    layout.style = baseStyle;
    if (!baseStyle) return layout;

    // Room for the shadow and the raised or depressed edges.
    Rect r = area;
    auto shrink = [](int32_t& size, int32_t by) {
        if (size != kUnbounded) size = std::max(0, size - by);
    };
    const int32_t sx = baseStyle->shadow.offsetX;
    const int32_t sy = baseStyle->shadow.offsetY;
    if (sx != 0) {
        shrink(r.width, std::abs(sx));
        if (sx < 0) r.x += std::abs(sx);
    }
    if (sx != 0 || sy != 0) {
        shrink(r.height, std::abs(sy));
        if (sy < 0) r.y += std::abs(sy);
    }
    const int32_t edgeType = baseStyle->edgeEffect.type;
    const int32_t e = baseStyle->edgeEffect.width;
    if (edgeType != Style::EdgeEffect::None && edgeType != Style::EdgeEffect::Outline && e != 0) {
        r.x += e;
        r.y += e;
        shrink(r.width, 2 * e);
        shrink(r.height, 2 * e);
    }
    layout.rect = r;
    layout.penX = r.x;
    layout.penY = r.y;

    const std::string source = text ? text : "";
    int32_t counter = 0;
    if (baseStyle->richText) {
        if (!layout.parseMarkup(source)) return layout;
        counter = layout.m_charPos;
    } else {
        layout.addText(source, baseStyle, counter);
    }
    if (layout.ellipsisPending && baseStyle->truncation.position != Style::Truncation::None)
        layout.appendEllipsis(counter);
    layout.finishLine();
    layout.finish(area);
    return layout;
}

void TextLayout::finish(const Rect&) {
    if (bounds.x < 0) translate(-bounds.x, 0);
    if (bounds.y < 0) translate(0, -bounds.y);
    if (rect.height != kUnbounded && bounds.height < rect.height) {
        if (style->align & Style::AlignCenterVertical)
            translate(0, (rect.height - bounds.height) / 2);
        else if (style->align & Style::AlignBottom)
            translate(0, rect.height - bounds.height);
    }
    const int32_t sx = style->shadow.offsetX;
    const int32_t sy = style->shadow.offsetY;
    if (sx != 0) {
        bounds.width += std::abs(sx);
        if (sx < 0) bounds.x += sx;
    }
    if (sx != 0 || sy != 0) {
        bounds.height += std::abs(sy);
        if (sy < 0) bounds.y += sy;
    }
    const int32_t type = style->edgeEffect.type;
    const int32_t e = style->edgeEffect.width;
    if ((type == Style::EdgeEffect::Depressed || type == Style::EdgeEffect::Raised) && e != 0) {
        bounds.x -= e;
        bounds.y -= e;
        bounds.width += 2 * e;
        bounds.height += 2 * e;
    }
}

void TextLayout::translate(int32_t dx, int32_t dy) {
    for (TextLayoutLine& l : lines) l.translate(dx, dy);
    computeBounds();
}

void TextLayout::computeBounds() {
    bounds = Rect();
    for (const TextLayoutLine& l : lines) bounds.unite(l.rect);
}

void TextLayout::addRun(const std::string& text, const std::shared_ptr<Style>& runStyle, const Rect& runRect,
                        int32_t& charPos, int32_t kind) {
    TextLayoutRun run;
    run.rect = runRect;
    run.text = text;
    run.style = runStyle;
    run.kind = kind;
    run.firstChar = charPos;
    line.maxHeight = std::max(line.maxHeight, fontHeight(runStyle));
    if (runStyle && runStyle->scriptOffset != 0) run.rect.y += runStyle->scriptOffset;
    penX += runRect.width;
    if (line.runs.empty()) line.firstChar = charPos;
    charPos += int32_t(utf8Length(text.data(), text.size()));
    run.lastChar = charPos - 1;
    line.addRun(run);
}

void TextLayout::finishLine() {
    if (skippedLines < firstLine) {
        ++skippedLines;
    } else {
        if (style && style->wrap && !line.runs.empty()) line.trimTrailingWhitespace();
        if (line.rect.height == 0)
            line.rect.height = measureString(" ", style).height;
        else
            line.computeRect();
        int32_t lh = style ? style->lineHeight : kUnbounded;
        if (lh == kUnbounded) {
            lh = line.rect.height;
        } else if (const int32_t d = lh - line.rect.height) {
            for (TextLayoutRun& run : line.runs) run.rect.y += d / 2;
            line.rect.height += d;
        }
        penY += lh;
        const int32_t w = line.rect.width;
        if (style && rect.width != kUnbounded && w <= rect.width) {
            if (style->align & Style::AlignRight)
                line.translate(std::max(0, rect.width - w - rect.x), 0);
            else if (style->align & Style::AlignCenterHorizontal)
                line.translate(std::max(0, (rect.width - rect.x - w) / 2 - rect.x), 0);
        }
        if (!line.runs.empty()) line.lastChar = line.runs.back().lastChar;
        lines.push_back(line);
        bounds.unite(line.rect);
    }
    penX = rect.x;
    line.reset();
    m_lastLine = int32_t(lines.size()) - 1;
}

void TextLayout::addText(const std::string& text, const std::shared_ptr<Style>& pieceStyle,
                         int32_t& charPos) {
    if (done || !pieceStyle) return;
    const bool startsWithFormFeed = !text.empty() && text[0] == '\f';
    const bool truncates = pieceStyle->truncation.position != Style::Truncation::None;
    const bool unboundedRight = rect.width == kUnbounded;
    if (!startsWithFormFeed &&
        ((!pieceStyle->wrap && !truncates) || (unboundedRight && text.find('\n') == std::string::npos)))
        addPlain(text, pieceStyle, charPos);
    else if (truncates && !pieceStyle->wrap && !startsWithFormFeed)
        addTruncated(text, pieceStyle, charPos);
    else
        addWrapped(text, pieceStyle, charPos);
}

void TextLayout::addPlain(const std::string& text, const std::shared_ptr<Style>& pieceStyle,
                          int32_t& charPos) {
    const Rect m = measureString(text, pieceStyle);
    int32_t width = m.width;
    if (line.runs.empty() && m.x < 0) {
        penX += m.x;
        width -= m.x;
    }
    addRun(text, pieceStyle, Rect{penX, penY, width, m.height}, charPos, TextLayoutRun::Text);
}

namespace {

int64_t rightEdgeOf(const Rect& r) {
    return r.width == kUnbounded ? int64_t(INT64_MAX / 4) : int64_t(r.x) + r.width;
}

struct Char {
    uint32_t codePoint;
    size_t start;
    size_t end;
};

std::vector<Char> charsOf(const std::string& text) {
    std::vector<Char> chars;
    const char* begin = text.data();
    const char* limit = begin + text.size();
    for (const char* cursor = begin; cursor < limit;) {
        const size_t start = size_t(cursor - begin);
        const uint32_t c = decodeUtf8(cursor, limit);
        chars.push_back(Char{c, start, size_t(cursor - begin)});
    }
    return chars;
}

}  // namespace

void TextLayout::addTruncated(const std::string& text, const std::shared_ptr<Style>& pieceStyle,
                              int32_t& charPos) {
    const int64_t rightEdge = rightEdgeOf(rect);
    const Rect whole = measureString(text, pieceStyle);
    const int32_t lx = line.runs.empty() && whole.x < 0 ? whole.x : 0;
    if (penX + int64_t(whole.width - lx) <= rightEdge) {
        penX += lx;
        addRun(text, pieceStyle, Rect{penX, penY, whole.width - lx, whole.height}, charPos,
               TextLayoutRun::Text);
        return;
    }
    std::string ellipsis = style->truncation.ellipsis;
    int32_t ew = measureString(ellipsis, style).width - lx;
    if (double(ew) > 0.8 * double(rightEdge)) {
        ellipsis = "...";
        ew = measureString(ellipsis, style).width;
    }
    int32_t position = style->truncation.position;
    if (style->richText && (position == Style::Truncation::Left || position == Style::Truncation::Center)) {
        base::Log::error(TRACE_VELMAR_TEXT, "When rich text is enabled only END truncation can be used");
        position = Style::Truncation::Right;
    }
    const std::vector<Char> chars = charsOf(text);
    int64_t x = int64_t(penX) + ew;
    // Whether the character fits at x; its advance through advance.
    auto fits = [&](const Char& c, uint32_t previous, int32_t* advance, Rect* measured) {
        const Rect m = measureChar(c.codePoint, previous, pieceStyle, advance);
        if (measured) *measured = m;
        return x + *advance <= rightEdge;
    };
    std::string runText;
    Rect runRect{0, penY, 0, whole.height};
    if (position == Style::Truncation::Left) {
        size_t keep = chars.size();
        int32_t kept = 0;
        for (size_t i = chars.size(); i-- > 0;) {
            int32_t advance = 0;
            if (!fits(chars[i], 0, &advance, nullptr)) break;
            x += advance;
            kept += advance;
            keep = i;
        }
        runText = ellipsis + (keep < chars.size() ? text.substr(chars[keep].start) : std::string());
        runRect.width = ew + kept;
    } else if (position == Style::Truncation::Center) {
        size_t front = 0;
        size_t back = chars.size();
        bool frontOpen = true;
        bool backOpen = true;
        int32_t kept = 0;
        while ((frontOpen || backOpen) && front < back) {
            int32_t advance = 0;
            if (frontOpen) {
                if (fits(chars[front], 0, &advance, nullptr)) {
                    x += advance;
                    kept += advance;
                    ++front;
                } else {
                    frontOpen = false;
                }
            }
            if (backOpen && front < back) {
                if (fits(chars[back - 1], 0, &advance, nullptr)) {
                    x += advance;
                    kept += advance;
                    --back;
                } else {
                    backOpen = false;
                }
            }
        }
        runText = (front ? text.substr(0, chars[front - 1].end) : std::string()) + ellipsis +
                  (back < chars.size() ? text.substr(chars[back].start) : std::string());
        runRect.width = ew + kept;
    } else {
        size_t cut = 0;
        uint32_t previous = 0;
        int32_t previousAdvance = 0;
        int32_t previousWidth = 0;
        for (size_t i = 0; i < chars.size(); ++i) {
            int32_t advance = 0;
            Rect m;
            if (!fits(chars[i], previous, &advance, &m)) {
                // The character before reaches past the edge with its ink.
                if (i > 0 && x - previousAdvance + previousWidth > rightEdge && cut > 0)
                    cut = utf8LastStart(text.data(), cut);
                break;
            }
            x += advance;
            if (!isTrimSpace(chars[i].codePoint)) cut = chars[i].end;
            previous = chars[i].codePoint;
            previousAdvance = advance;
            previousWidth = m.width;
        }
        runText = text.substr(0, cut);
        const Rect kept = measureString(runText, pieceStyle);
        runRect.width = kept.width;
        runRect.height = kept.height;
        ellipsisPending = true;
    }
    penX += lx;
    runRect.x = penX;
    addRun(runText, pieceStyle, runRect, charPos, TextLayoutRun::Text);
    done = true;
}

void TextLayout::trimLastKeptRun() {
    if (m_lastLine < 0) return;
    TextLayoutLine& kept = lines[size_t(m_lastLine)];
    if (kept.runs.empty()) return;
    TextLayoutRun& run = kept.runs.back();
    const std::string trimmed = rtrim(run.text);
    const Rect m = measureString(trimmed, run.style);
    const int32_t width = m.width + (kept.runs.size() == 1 ? negativeX(m) : 0);
    const int32_t d = run.rect.width - width;
    if (d == 0) return;
    run.text = trimmed;
    run.rect.width = width;
    run.lastChar = run.firstChar + int32_t(utf8Length(trimmed.data(), trimmed.size())) - 1;
    kept.rect.width -= d;
    int32_t move = 0;
    if (run.style && (run.style->align & Style::AlignRight))
        move = d;
    else if (style->align & Style::AlignCenterHorizontal)
        move = d / 2;
    if (width == 0) kept.runs.pop_back();
    if (move) kept.translate(move, 0);
    if (!kept.runs.empty()) kept.lastChar = kept.runs.back().lastChar;
}

void TextLayout::addWrapped(const std::string& text, const std::shared_ptr<Style>& pieceStyle,
                            int32_t& charPos) {
    const int64_t rightEdge = rightEdgeOf(rect);
    // A word wider than the whole line is broken into characters; compared
    // with the line's width, not its right edge, so that a layout moved
    // right by its margins does not open an empty line first.
    const int64_t lineWidth = rightEdge - rect.x;
    std::string locale = pieceStyle->locale;
    if (locale.empty()) {
        base::Log::error(TRACE_LOG, "Error setting locale to %s, using %s instead", locale.c_str(), "en_US");
        locale = "en_US";
    }
    ScopedIterator iterator(locale);
    iterator->setText(text.data(), text.size());

    lineHeight =
        pieceStyle->lineHeight != kUnbounded ? pieceStyle->lineHeight : measureString(" ", pieceStyle).height;
    const bool limited = pieceStyle->maxLines != 0;
    const bool checkHeight =
        limited || (rect.height != kUnbounded && pieceStyle->truncation.position != Style::Truncation::None);
    const int32_t trackCut =
        pieceStyle->typography.tracking < 0 ? int32_t(-pieceStyle->typography.tracking) : 0;
    if (trimLeading && lines.empty() && line.runs.empty()) firstRunPending = true;

    int32_t pendingWidth = 0;
    size_t runStart = 0;
    size_t runEnd = 0;
    std::string lastSeg;
    int32_t lastSegWidth = 0;
    bool lastSegStartedParagraph = false;
    int32_t segHeight = 0;
    bool isLastLine = false;
    bool lineFull = false;

    auto evaluateLastLine = [&] {
        if (isLastLine) return;
        isLastLine = (limited && int64_t(pieceStyle->maxLines) == int64_t(lines.size()) + 1) ||
                     (checkHeight && int64_t(rect.height) < int64_t(penY) - rect.y + 2 * int64_t(lineHeight));
    };
    // The pending text as a run, the pen moved by the line's offsets.
    auto emitMoved = [&](size_t end) {
        penX += line.offsetX;
        penY += line.offsetY;
        addRun(text.substr(runStart, end - runStart), pieceStyle, Rect{penX, penY, pendingWidth, segHeight},
               charPos, TextLayoutRun::Text);
        runStart = end;
    };
    auto stop = [&] {
        done = true;
        ellipsisPending = checkHeight;
        iterator->last();
    };

    size_t segStart = 0;
    int32_t next = iterator->next();
    bool stopped = next == -1;
    while (!stopped && next != -1) {
        evaluateLastLine();
        const size_t segEnd = size_t(next);
        std::string seg = text.substr(segStart, segEnd - segStart);
        const bool paragraphStart = firstRunPending;
        size_t segTextStart = segStart;
        if (firstRunPending) {
            const std::string trimmed = ltrim(seg);
            const size_t stripped = seg.size() - trimmed.size();
            seg = trimmed;
            runStart += stripped;
            segTextStart += stripped;
        }
        bool hardBreak = false;
        if (!seg.empty() &&
            ((seg.back() == '\n' && !pieceStyle->richText) || (seg.back() == '\f' && pieceStyle->richText))) {
            seg.pop_back();
            hardBreak = true;
        }
        Rect m = measureString(seg, pieceStyle);
        int32_t measuredWidth = m.width;
        if (paragraphStart) {
            measuredWidth += negativeX(m);
            line.offsetX = m.x;
            line.offsetY = m.y;
            firstRunPending = false;
        }
        segHeight = m.height;
        const int32_t segWidth = std::max(0, measuredWidth - trackCut);

        int32_t acceptWidth = -1;  // the width the segment is accepted with, -1 not yet
        bool charBreak = false;
        bool newLine = false;
        if ((hardBreak && seg.empty()) ||
            (!lineFull && int64_t(pendingWidth) + penX + segWidth <= rightEdge)) {
            acceptWidth = segWidth;
        } else {
            const std::string trimmed = rtrim(seg);
            const Rect mt = measureString(trimmed, pieceStyle);
            int32_t trimmedWidth = mt.width;
            if (paragraphStart) {
                trimmedWidth += negativeX(mt);
                if (mt.x < 0) line.offsetX = mt.x;
            }
            if (trimmedWidth == 0) trimmedWidth = segWidth;
            if (!lineFull && int64_t(pendingWidth) + penX + trimmedWidth <= rightEdge) {
                acceptWidth = trimmedWidth;
                segHeight = mt.height;
                lineFull = true;
            } else if (trimmedWidth > lineWidth) {
                charBreak = true;
            } else {
                newLine = true;
            }
        }

        if (charBreak) {
            wordBroken = true;
            uint32_t previous = 0;
            const std::vector<Char> chars = charsOf(seg);
            for (const Char& c : chars) {
                int32_t advance = 0;
                const Rect mc = measureChar(c.codePoint, previous, pieceStyle, &advance);
                const int64_t x = int64_t(penX) + pendingWidth;
                if (x + advance <= rightEdge || isTrimSpace(c.codePoint)) {
                    pendingWidth += advance;
                    previous = c.codePoint;
                    continue;
                }
                const size_t at = segTextStart + c.start;
                if (mc.width > lineWidth) {
                    emitMoved(at);
                    isLastLine = true;
                    stopped = true;
                    stop();
                    break;
                }
                emitMoved(at);
                if (isLastLine) {
                    stopped = true;
                    stop();
                    break;
                }
                finishLine();
                lineFull = false;
                pendingWidth = 0;
                evaluateLastLine();
                measureChar(c.codePoint, 0, pieceStyle, &advance);
                pendingWidth += advance;
                previous = c.codePoint;
            }
            if (stopped) break;
            runEnd = segEnd;
            lastSegWidth = 0;
            lastSeg = seg;
            lastSegStartedParagraph = paragraphStart;
            segStart = segEnd;
        } else {
            if (newLine) {
                wordBroken = false;
                if (!isLastLine) {
                    const std::string trimmedLast = rtrim(lastSeg);
                    const Rect ml = measureString(trimmedLast, pieceStyle);
                    pendingWidth += ml.width + (lastSegStartedParagraph ? negativeX(ml) : 0) - lastSegWidth;
                } else {
                    done = true;
                }
                if (runEnd > runStart) emitMoved(runEnd);
                if (!isLastLine) finishLine();
                lineFull = false;
                if (lastSeg.empty()) trimLastKeptRun();
                if (isLastLine) {
                    ellipsisPending = checkHeight;
                    stopped = true;
                    break;
                }
                pendingWidth = negativeX(m);
                runStart = runEnd;
                acceptWidth = segWidth;
            }
            // Accept the segment.
            pendingWidth += acceptWidth;
            runEnd += segEnd - segStart;
            lastSegWidth = acceptWidth;
            lastSeg = seg;
            lastSegStartedParagraph = paragraphStart;
            segStart = segEnd;
        }

        if (hardBreak) {
            firstRunPending = true;
            const size_t end = runEnd > runStart ? runEnd - 1 : runStart;
            if (end > runStart || line.runs.empty())
                addRun(text.substr(runStart, end - runStart), pieceStyle,
                       Rect{penX + line.offsetX, penY + line.offsetY, pendingWidth, segHeight}, charPos,
                       TextLayoutRun::Text);
            if (isLastLine) {
                stop();
                stopped = true;
                break;
            }
            finishLine();
            lineFull = false;
            pendingWidth = 0;
            runStart = runEnd;
            lastSeg.clear();
            lastSegWidth = 0;
        }
        next = iterator->next();
    }

    if (!stopped && runEnd > runStart) {
        std::string pending = text.substr(runStart, runEnd - runStart);
        if (line.runs.empty()) {
            const std::string trimmed = ltrim(pending);
            if (trimmed != pending) {
                pending = trimmed;
                const Rect m = measureString(pending, pieceStyle);
                if (m.x < 0) penX += m.x;
                pendingWidth = m.width + negativeX(m);
            }
        }
        addRun(pending, pieceStyle, Rect{penX, penY, pendingWidth + trackCut, segHeight}, charPos,
               TextLayoutRun::Text);
        return;
    }
    if (line.runs.empty())
        addRun("", pieceStyle, Rect{penX, penY, 0, lineHeight}, charPos, TextLayoutRun::Text);
}

void TextLayout::appendEllipsis(int32_t& charPos) {
    const std::string ellipsis = style->truncation.ellipsis;
    const Rect em = measureString(ellipsis, style);
    const int32_t ew = em.width;
    const int32_t eh = em.height;
    if (rect.height != kUnbounded) {
        const int32_t lh =
            style->lineHeight != kUnbounded ? style->lineHeight : std::max(line.rect.height, eh);
        int64_t excess = int64_t(line.rect.y) + lh - rect.y - rect.height;
        while (excess > 0 && !lines.empty()) {
            line = lines.back();
            lines.pop_back();
            m_lastLine = int32_t(lines.size()) - 1;
            bounds.height -= line.rect.height;
            excess -= line.rect.height;
        }
    }
    if (int64_t(ew) + line.rect.width > rect.width) {
        int64_t need = ew;
        while (!line.runs.empty()) {
            TextLayoutRun& run = line.runs.back();
            need -= run.rect.width;
            if (need < 0 || line.runs.size() == 1) {
                // Cut the run to what fits before the ellipsis.
                TextLayout cut;
                cut.rect = Rect{0, 0, std::max(0, rect.width - ew - run.rect.x), run.rect.height};
                cut.trimLeading = false;
                auto cutStyle = std::make_shared<Style>(*run.style);
                cutStyle->truncation.position = Style::Truncation::Right;
                cutStyle->truncation.ellipsis.clear();
                cutStyle->wrap = style->wrap && !wordBroken;
                cutStyle->styleKey.clear();
                cut.style = cutStyle;
                int32_t counter = run.firstChar;
                cut.addText(run.text, cutStyle, counter);
                cut.finishLine();
                if (cut.lines.empty()) {
                    line.removeLastRun();
                } else if (cut.lines.front().runs.empty()) {
                    const Rect at{run.rect.x, run.rect.y, 0, 0};
                    const int32_t first = run.firstChar;
                    line.removeLastRun();
                    TextLayoutRun empty;
                    empty.rect = at;
                    empty.style = style;
                    empty.firstChar = first;
                    empty.lastChar = first - 1;
                    line.addRun(empty);
                } else {
                    TextLayoutRun first = cut.lines.front().runs.front();
                    first.trimTrailingWhitespace(false);
                    const int32_t oldWidth = run.rect.width;
                    run.text = first.text;
                    run.rect.width = first.rect.width + (first.rect.x < 0 ? first.rect.x : 0);
                    run.rect.height = first.rect.height;
                    run.rect.y = line.rect.y + run.style->scriptOffset;
                    run.lastChar = run.firstChar + int32_t(utf8Length(run.text.data(), run.text.size())) - 1;
                    line.rect.width += run.rect.width - oldWidth;
                }
                break;
            }
            const int32_t oldWidth = run.rect.width;
            if (run.trimTrailingWhitespace(line.runs.size() == 1) && run.rect.width < oldWidth) {
                line.rect.width -= oldWidth - run.rect.width;
                need += oldWidth;  // examined again with its new width
                continue;
            }
            line.removeLastRun();
        }
    }
    if (!line.runs.empty()) {
        line.trimTrailingWhitespace();
        TextLayoutRun& last = line.runs.back();
        if (!last.text.empty()) {
            const size_t start = utf8LastStart(last.text.data(), last.text.size());
            int32_t advance = 0;
            const Rect m = measureString(last.text.substr(start), last.style, &advance);
            if (last.rect.x < 0) {
                last.rect.width -= last.rect.x;
                line.rect.width -= last.rect.x;
            }
            last.rect.width += m.width - advance;
            line.rect.width += m.width - advance;
        }
    }
    penX = line.rect.x + line.rect.width;
    penY = line.rect.y;
    addRun(ellipsis, style, Rect{penX, penY, ew, eh}, charPos, TextLayoutRun::Ellipsis);
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex
