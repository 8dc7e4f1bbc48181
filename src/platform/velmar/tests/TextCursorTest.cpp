// The text cursor on finished layouts: its rectangle, hit testing and
// moving by lines.
#include <gtest/gtest.h>

#include "LogRecorder.h"
#include "Style.h"
#include "TextFonts.h"
#include "TextLayout.h"
#include "TraceArea.h"

namespace quorvex {
namespace application {
namespace velmar {
namespace {

using test::textStyle;
constexpr int32_t kCursorAnyHeight = TextLayout::kUnbounded;

TextLayout layOutFromLine(const std::string& text, const std::shared_ptr<Style>& style, int32_t firstLine = 0) {
    return TextLayout::parseRichText(text.c_str(), Rect{0, 0, 400, kCursorAnyHeight}, style, firstLine);
}

int32_t advanceOf(const std::string& text, const std::shared_ptr<Style>& style) {
    int32_t advance = 0;
    measureString(text, style, &advance);
    return advance;
}

TEST(TextCursorTest, CursorRectangles) {
    auto style = textStyle();
    style->cursor.width = 0;
    const int32_t blank = measureString(" ", style).height;

    TextLayout empty;
    empty.style = style;
    int32_t adjusted = -5;
    EXPECT_EQ((Rect{0, 0, 2, blank}), empty.getCursorRect(7, &adjusted));
    EXPECT_EQ(0, adjusted);
    style->setLineHeight(33);
    EXPECT_EQ((Rect{0, 0, 2, 33}), empty.getCursorRect(0, nullptr));
    style->setLineHeight(0);

    const TextLayout abc = layOutFromLine("abc", style);
    const TextLayoutRun& run = abc.lines[0].runs[0];
    struct Case {
        int32_t position;
        Rect expected;
        int32_t adjusted;
    } cases[] = {
        {3, Rect{run.rect.x + advanceOf("abc", style), run.rect.y, 2, run.rect.height}, 3},
        {0, Rect{run.rect.x, run.rect.y, measureString("a", style).width, run.rect.height}, 0},
        {1,
         Rect{run.rect.x + advanceOf("a", style), run.rect.y, measureString("b", style).width,
              run.rect.height},
         1},
        {-4, Rect{run.rect.x, run.rect.y, measureString("a", style).width, run.rect.height}, 0},
        {99, Rect{run.rect.x + advanceOf("abc", style), run.rect.y, 2, run.rect.height}, 3},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, abc.getCursorRect(c.position, &adjusted)) << c.position;
        EXPECT_EQ(c.adjusted, adjusted) << c.position;
    }
    // A style's own cursor width wins.
    style->cursor.width = 3;
    EXPECT_EQ(3, layOutFromLine("abc", style).getCursorRect(0, nullptr).width);
}

TEST(TextCursorTest, CursorAcrossRuns) {
    auto style = textStyle();
    style->richText = true;
    style->cursor.width = 0;
    const TextLayout layout = layOutFromLine("ab<b>cd</b>", style);
    ASSERT_EQ(2u, layout.lines[0].runs.size());
    const TextLayoutRun& first = layout.lines[0].runs[0];
    const TextLayoutRun& second = layout.lines[0].runs[1];
    int32_t adjusted = 0;
    EXPECT_EQ(first.rect.x + advanceOf("a", style), layout.getCursorRect(1, &adjusted).x);
    EXPECT_EQ(1, adjusted);
    EXPECT_EQ(second.rect.x, layout.getCursorRect(2, &adjusted).x);
    EXPECT_EQ(second.firstChar, adjusted);
}

TEST(TextCursorTest, HitTestingAndMovingByLines) {
    auto style = textStyle();
    style->wrap = true;
    const TextLayout layout = layOutFromLine("first\nsecond\nthird", style);
    ASSERT_EQ(3u, layout.lines.size());
    const TextLayoutLine& second = layout.lines[1];
    const int32_t middle = second.rect.y + second.rect.height / 2;
    EXPECT_EQ(second.firstChar, layout.characterAt(second.rect.x, middle));
    // Inside the third character of "second".
    const int32_t x = second.rect.x + advanceOf("se", style) + 1;
    EXPECT_EQ(second.firstChar + 2, layout.characterAt(x, middle));
    EXPECT_EQ(-1, layout.characterAt(second.rect.x + second.rect.width + 50, middle));
    EXPECT_EQ(-1, layout.characterAt(0, layout.bounds.height + 50));

    const int32_t lastLineStart = layout.lines[2].firstChar;
    struct Case {
        const char* what;
        int32_t cursor;
        int32_t lines;
        int32_t expectedLine;
    } cases[] = {
        {"down a line", 0, 1, 1},
        {"down past the last stays on it", lastLineStart, 1, 2},
        {"up past the first stays on it", 0, -1, 0},
        {"up from the last", lastLineStart, -2, 0},
    };
    for (const Case& c : cases) {
        // The steps of the move are debugging lines of the text's log, not
        // standard output.
        quorvex::test::ScopedRecordingSink log;
        testing::internal::CaptureStdout();
        const int32_t moved = layout.moveCursor(c.cursor, c.lines, 0);
        EXPECT_EQ("", testing::internal::GetCapturedStdout()) << c.what;
        const TextLayoutLine& line = layout.lines[size_t(c.expectedLine)];
        EXPECT_LE(line.firstChar, moved) << c.what;
        EXPECT_GE(line.lastChar, moved) << c.what;
        const std::vector<std::string> texts = log->texts(TRACE_VELMAR_TEXT);
        ASSERT_EQ(5u, texts.size()) << c.what;
        EXPECT_EQ("new line: " + std::to_string(c.expectedLine), texts[2]) << c.what;
        EXPECT_EQ("movecursor to " + std::to_string(moved), texts[4]) << c.what;
    }
    TextLayout none;
    none.style = style;
    EXPECT_EQ(-1, none.moveCursor(0, 1, 0));
}

TEST(TextCursorTest, EveryLineScrolledAwayUnderAnEdgeEffect) {
    // The bounds keep the edge's margins though no line is left: the cursor
    // is the one of an empty layout, not a look into a missing line.
    auto style = textStyle();
    style->maxLines = 1;
    style->edgeEffect.type = Style::EdgeEffect::Raised;
    style->edgeEffect.width = 2;
    style->cursor.width = 0;
    const TextLayout layout = layOutFromLine("one", style, 3);
    ASSERT_TRUE(layout.lines.empty());
    ASSERT_FALSE(layout.bounds.isEmpty());
    int32_t adjusted = -1;
    EXPECT_EQ((Rect{0, 0, 2, measureString(" ", style).height}), layout.getCursorRect(5, &adjusted));
    EXPECT_EQ(0, adjusted);
    EXPECT_EQ(-1, layout.moveCursor(0, 1, 0));
}

TEST(TextCursorTest, ScrolledLayoutRaisesPositionsToTheFirstDrawnLine) {
    auto style = textStyle();
    style->wrap = true;
    TextLayout layout = layOutFromLine("one\ntwo\nthree", style);
    layout.firstLine = 1;
    int32_t adjusted = 0;
    const Rect rect = layout.getCursorRect(0, &adjusted);
    EXPECT_EQ(layout.lines[1].firstChar, adjusted);
    EXPECT_EQ(layout.lines[1].runs[0].rect.y, rect.y);
}

}  // namespace
}  // namespace velmar
}  // namespace application
}  // namespace quorvex
