// The text cursor and hit testing on a finished layout.

#include <algorithm>

#include "Font.h"
#include "IteratorsCache.h"
#include "Log.h"
#include "Style.h"
#include "TextLayout.h"
#include "TraceArea.h"

namespace quorvex {
namespace application {
namespace velmar {

namespace {

std::string encoded(uint32_t codePoint) {
    char buffer[4];
    return std::string(buffer, encodeUtf8(codePoint, buffer));
}

}  // namespace

size_t TextLayout::firstDrawnLine(int32_t* offset) const {
    if (offset) *offset = 0;
    if (lines.empty() || !style) return 0;
    const bool unbounded = style->truncation.position == Style::Truncation::None && style->maxLines == 0;
    if (!unbounded || firstLine <= 0) return 0;
    const size_t index = std::min(size_t(firstLine), lines.size() - 1);
    if (offset) *offset = lines[index].rect.y;
    return index;
}

size_t TextLayout::lineOf(int32_t position, size_t first) const {
    for (size_t i = first; i < lines.size(); ++i)
        if (lines[i].firstChar <= position && position <= lines[i].lastChar) return i;
    return lines.empty() ? 0 : lines.size() - 1;
}

Rect TextLayoutRun::cursorRect(int32_t offset, int32_t* adjustedPos, int32_t width) const {
    offset = std::max(offset, 0);
    const char* cursor = text.c_str();
    const char* limit = cursor + text.size();
    int32_t count = 0;
    while (count < offset && cursor < limit) {
        decodeUtf8(cursor, limit);
        ++count;
    }
    const size_t before = size_t(cursor - text.c_str());
    int32_t advance = 0;
    measureString(text.substr(0, before), style, &advance);
    if (width == TextLayout::kUnbounded) {
        width = 2;
        if (cursor < limit) {
            const uint32_t next = decodeUtf8(cursor, limit);
            width = measureString(encoded(next), style).width;
            if (width == TextLayout::kUnbounded)
                width = style && style->cursor.width != TextLayout::kUnbounded ? style->cursor.width : 2;
        }
    }
    if (adjustedPos) *adjustedPos = firstChar + count;
    return Rect{rect.x + advance, rect.y, width, rect.height};
}

int32_t TextLayoutRun::characterAt(int32_t x) const {
    int64_t right = rect.x;
    int32_t passed = 0;
    const char* cursor = text.c_str();
    const char* limit = cursor + text.size();
    while (cursor < limit) {
        const uint32_t c = decodeUtf8(cursor, limit);
        right += measureString(encoded(c), style).width;
        if (right >= x) break;
        ++passed;
    }
    return firstChar + passed;
}

Rect TextLayout::getCursorRect(int32_t charPos, int32_t* adjustedPos) const {
    // Nothing laid out; also a layout whose every line was scrolled away,
    // whose bounds still hold the edge effect's margins.
    if (bounds.width <= 0 || bounds.height <= 0 || lines.empty()) {
        if (adjustedPos) *adjustedPos = 0;
        const Rect blank = measureString(" ", style);
        const int32_t height = style && style->lineHeight != kUnbounded ? style->lineHeight : blank.height;
        const int32_t width = style && style->cursor.width >= 1 ? style->cursor.width : 2;
        return Rect{0, 0, width, height};
    }
    const size_t first = firstDrawnLine(nullptr);
    const int32_t position = std::max(charPos, lines[first].firstChar);
    const TextLayoutLine& found = lines[lineOf(position, first)];
    if (found.runs.empty()) return Rect();
    const TextLayoutRun* run = &found.runs.back();
    for (const TextLayoutRun& candidate : found.runs)
        if (candidate.lastChar >= position) {
            run = &candidate;
            break;
        }
    const int32_t width = run->style && run->style->cursor.width >= 1 ? run->style->cursor.width : kUnbounded;
    return run->cursorRect(position - run->firstChar, adjustedPos, width);
}

int32_t TextLayout::characterAt(int32_t x, int32_t y) const {
    auto contains = [x, y](const Rect& r) {
        return x >= r.x && x <= int64_t(r.x) + r.width && y >= r.y && y <= int64_t(r.y) + r.height;
    };
    for (const TextLayoutLine& l : lines) {
        if (!contains(l.rect)) continue;
        for (const TextLayoutRun& run : l.runs)
            if (contains(run.rect)) return run.characterAt(x);
        return -1;
    }
    return -1;
}

int32_t TextLayout::moveCursor(int32_t cursor, int32_t lineCount, int32_t columns) const {
    if (lines.empty()) return -1;
    const size_t first = firstDrawnLine(nullptr);
    const int32_t ci = std::max(int32_t(int64_t(cursor) + columns), lines[first].firstChar);
    const Rect r = getCursorRect(ci, nullptr);
    base::Log::warn(TRACE_VELMAR_TEXT, "Current: %d, ci: %d [%d,%d+%dx%d]", cursor, ci, r.x, r.y, r.width,
                    r.height);
    const size_t current = lineOf(ci, first);
    base::Log::debug(TRACE_VELMAR_TEXT, "current line: %d", int(current));
    const int64_t wanted = int64_t(current) + lineCount;
    const size_t target = size_t(std::clamp<int64_t>(wanted, 0, int64_t(lines.size()) - 1));
    base::Log::debug(TRACE_VELMAR_TEXT, "new line: %d", int(target));
    const TextLayoutLine& to = lines[target];
    const int32_t px = r.x + 1;
    const int32_t py = to.rect.y + to.rect.height / 2;
    base::Log::warn(TRACE_VELMAR_TEXT, "Point: [%d,%d]", px, py);
    const int32_t found = characterAt(px, py);
    base::Log::debug(TRACE_VELMAR_TEXT, "movecursor to %d", found);
    return found;
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex
