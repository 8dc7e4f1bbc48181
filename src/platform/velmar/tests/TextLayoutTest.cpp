// Text layout over the installed DejaVu faces: wrapping, line limits,
// truncation, line height, alignment, margins and scrolling. Expected
// positions come from the font's own measurements of the pieces.
#include "TextLayout.h"

#include <gtest/gtest.h>

#include "Font.h"
#include "Style.h"
#include "TextFonts.h"

namespace quorvex {
namespace application {
namespace velmar {
namespace {

using test::textStyle;
constexpr int32_t U = TextLayout::kUnbounded;

int32_t widthOf(const std::string& text, const std::shared_ptr<Style>& style) {
    return measureString(text, style).width;
}

std::vector<std::string> lineTexts(const TextLayout& layout) {
    std::vector<std::string> texts;
    for (const TextLayoutLine& line : layout.lines) {
        std::string text;
        for (const TextLayoutRun& run : line.runs) text += run.text;
        texts.push_back(text);
    }
    return texts;
}

TextLayout layOut(const std::string& text, const std::shared_ptr<Style>& style, int32_t width,
                  int32_t height = U, int32_t firstLine = 0) {
    return TextLayout::parseRichText(text.c_str(), Rect{0, 0, width, height}, style, firstLine);
}

TEST(TextLayoutTest, EmptyAndUnwrappedTexts) {
    auto wrapped = textStyle();
    wrapped->wrap = true;
    auto plain = textStyle();
    const int32_t blank = measureString(" ", plain).height;
    ASSERT_GT(blank, 0);

    const TextLayout empty = layOut("", wrapped, 200);
    ASSERT_EQ(1u, empty.lines.size());
    ASSERT_EQ(1u, empty.lines[0].runs.size());
    EXPECT_EQ("", empty.lines[0].runs[0].text);
    EXPECT_EQ(blank, empty.lines[0].runs[0].rect.height);

    const TextLayout emptyPlain = layOut("", plain, 200);
    ASSERT_EQ(1u, emptyPlain.lines.size());
    EXPECT_EQ(Rect(), emptyPlain.lines[0].runs[0].rect);
    EXPECT_EQ(blank, emptyPlain.lines[0].rect.height);

    struct Case {
        const char* what;
        std::shared_ptr<Style> style;
        const char* text;
        int32_t width;
        std::vector<std::string> lines;
    } cases[] = {
        {"no wrap: a newline is no break", plain, "a\nb", 200, {"a\nb"}},
        {"wrap, unbounded, one line", wrapped, "a b c", U, {"a b c"}},
        {"wrap, unbounded, newline breaks", wrapped, "a\nb", U, {"a", "b"}},
        {"a final newline ends with an empty line", wrapped, "ab\n", 200, {"ab", ""}},
        {"blank lines stay", wrapped, "a\n\nb", 200, {"a", "", "b"}},
    };
    for (const Case& c : cases) EXPECT_EQ(c.lines, lineTexts(layOut(c.text, c.style, c.width))) << c.what;
}

TEST(TextLayoutTest, WrapsAtBreaksAndCountsCharacters) {
    auto style = textStyle();
    style->wrap = true;
    const int32_t width = widthOf("hello world ", style);
    const TextLayout layout = layOut("hello world foo bar", style, width);
    ASSERT_EQ((std::vector<std::string>{"hello world", "foo bar"}), lineTexts(layout));
    EXPECT_EQ(0, layout.lines[0].firstChar);
    EXPECT_EQ(10, layout.lines[0].lastChar);
    EXPECT_EQ(12, layout.lines[1].firstChar);
    EXPECT_EQ(18, layout.lines[1].lastChar);
    EXPECT_EQ(layout.lines[0].rect.height, layout.lines[1].rect.y);
    for (const TextLayoutLine& line : layout.lines) EXPECT_LE(line.rect.x + line.rect.width, width);
    EXPECT_FALSE(layout.wordBroken);
}

TEST(TextLayoutTest, WordWiderThanTheLineBreaksIntoCharacters) {
    auto style = textStyle();
    style->wrap = true;
    const std::string word = "abcdefghijklmnopqrstuvwxyz";
    const int32_t width = widthOf("abcdefg", style);
    const TextLayout layout = layOut(word, style, width);
    EXPECT_TRUE(layout.wordBroken);
    ASSERT_GT(layout.lines.size(), 2u);
    std::string joined;
    for (const std::string& text : lineTexts(layout)) joined += text;
    EXPECT_EQ(word, joined);
    for (const TextLayoutLine& line : layout.lines) EXPECT_LE(line.rect.width, width);

    // With a limit of two lines the second stops where it is full and
    // takes the ellipsis.
    style->maxLines = 2;
    style->truncation.position = Style::Truncation::Right;
    const TextLayout limited = layOut(word, style, width);
    ASSERT_EQ(2u, limited.lines.size());
    const TextLayoutRun& ellipsis = limited.lines[1].runs.back();
    EXPECT_EQ(TextLayoutRun::Ellipsis, ellipsis.kind);
    EXPECT_EQ("...", ellipsis.text);
}

TEST(TextLayoutTest, LineLimitWithEndTruncation) {
    auto style = textStyle();
    style->wrap = true;
    style->maxLines = 2;
    style->truncation.position = Style::Truncation::Right;
    const int32_t width = widthOf("one two three ", style);
    const TextLayout layout = layOut("one two three four five six seven eight nine ten", style, width);
    ASSERT_EQ(2u, layout.lines.size());
    EXPECT_EQ("one two three", lineTexts(layout)[0]);
    const TextLayoutLine& second = layout.lines[1];
    ASSERT_GE(second.runs.size(), 2u);
    const TextLayoutRun& ellipsis = second.runs.back();
    const TextLayoutRun& before = second.runs[second.runs.size() - 2];
    EXPECT_EQ(TextLayoutRun::Ellipsis, ellipsis.kind);
    EXPECT_EQ(before.rect.x + before.rect.width, ellipsis.rect.x);
    EXPECT_LE(ellipsis.rect.x + ellipsis.rect.width, width);
    EXPECT_EQ(0u, before.text.find("four"));
}

TEST(TextLayoutTest, SingleLineTruncation) {
    auto style = textStyle();
    const std::string text = "abcdefghijklmnopqrstuvwxyz";
    const int32_t width = widthOf("abcdefghij", style);
    struct Case {
        const char* what;
        int32_t position;
        std::string ellipsis;
    } cases[] = {{"start", Style::Truncation::Left, "..."},
                 {"middle", Style::Truncation::Center, "..."},
                 {"end", Style::Truncation::Right, "..."},
                 {"an over-wide ellipsis becomes three dots", Style::Truncation::Left, std::string(40, '~')}};
    for (const Case& c : cases) {
        style->truncation.position = c.position;
        style->truncation.ellipsis = c.ellipsis;
        style->styleKey.clear();
        const TextLayout fits = layOut("abc", style, width);
        ASSERT_EQ(1u, fits.lines.size()) << c.what;
        EXPECT_EQ((std::vector<std::string>{"abc"}), lineTexts(fits)) << c.what;

        const TextLayout layout = layOut(text, style, width);
        ASSERT_EQ(1u, layout.lines.size()) << c.what;
        const std::string shown = lineTexts(layout)[0];
        const size_t dots = shown.find("...");
        ASSERT_NE(std::string::npos, dots) << c.what << ": " << shown;
        const std::string head = shown.substr(0, dots);
        const std::string tail = shown.substr(dots + 3);
        EXPECT_EQ(0u, text.find(head)) << c.what;
        EXPECT_EQ(text.size() - tail.size(), text.rfind(tail)) << c.what;
        if (c.position == Style::Truncation::Left) {
            EXPECT_EQ("", head) << c.what;
            EXPECT_FALSE(tail.empty()) << c.what;
            // The longest tail: one more character would not fit.
            const std::string longer = text.substr(text.size() - tail.size() - 1);
            int32_t advance = 0;
            measureString(longer, style, &advance);
            EXPECT_GT(widthOf("...", style) + advance, width) << c.what;
        } else if (c.position == Style::Truncation::Center) {
            EXPECT_FALSE(head.empty()) << c.what;
            EXPECT_FALSE(tail.empty()) << c.what;
        } else {
            EXPECT_EQ("", tail) << c.what;
            EXPECT_EQ(TextLayoutRun::Ellipsis, layout.lines[0].runs.back().kind) << c.what;
        }
        EXPECT_LE(layout.lines[0].rect.width, width + 1) << c.what;
    }
}

TEST(TextLayoutTest, LineHeightAndBaselines) {
    auto style = textStyle();
    style->wrap = true;
    const int32_t natural = layOut("Ag", style, 300).lines[0].rect.height;
    for (int32_t change : {10, -5}) {
        style->setLineHeight(natural + change);
        const TextLayout layout = layOut("Ag\nAg", style, 300);
        ASSERT_EQ(2u, layout.lines.size());
        EXPECT_EQ(change / 2, layout.lines[0].runs[0].rect.y) << change;
        EXPECT_EQ(natural + change, layout.lines[0].rect.height) << change;
        EXPECT_EQ(0, layout.lines[0].rect.y) << change;
        EXPECT_EQ(natural + change, layout.lines[1].rect.y) << change;
    }

    // A smaller font shares its bottom with the larger one's font box.
    auto rich = textStyle(30);
    rich->richText = true;
    const TextLayout mixed = layOut("Big<span size=\"12\">small</span>", rich, 600);
    ASSERT_EQ(1u, mixed.lines.size());
    ASSERT_EQ(2u, mixed.lines[0].runs.size());
    const TextLayoutRun& big = mixed.lines[0].runs[0];
    const TextLayoutRun& small = mixed.lines[0].runs[1];
    EXPECT_EQ(big.rect.y + fontHeight(big.style), small.rect.y + fontHeight(small.style));
    EXPECT_GT(small.rect.y, big.rect.y);
}

TEST(TextLayoutTest, AlignmentMarginsAndFirstLine) {
    auto style = textStyle();
    style->wrap = true;
    style->align = Style::AlignRight;
    const TextLayout right = layOut("ab\nlonger line", style, 300);
    for (const TextLayoutLine& line : right.lines) EXPECT_EQ(300, line.rect.x + line.rect.width);
    const TextLayout tooWide = layOut("abcdefghijklmnop", style, widthOf("abc", style), U);
    for (const TextLayoutLine& line : tooWide.lines)
        EXPECT_LE(line.rect.x + line.rect.width, widthOf("abcd", style));

    style->align = Style::AlignCenterVertical;
    const TextLayout centred = layOut("ab", style, 300, 100);
    ASSERT_EQ(1u, centred.lines.size());
    EXPECT_EQ((100 - centred.lines[0].rect.height) / 2, centred.lines[0].rect.y);
    style->align = Style::AlignBottom;
    const TextLayout bottom = layOut("ab", style, 300, 100);
    EXPECT_EQ(100, bottom.lines[0].rect.y + bottom.lines[0].rect.height);

    style->align = Style::AlignDefault;
    const TextLayout plain = layOut("ab", style, 300);
    style->shadow.offsetX = -3;
    style->shadow.offsetY = -2;
    const TextLayout shadowed = layOut("ab", style, 300);
    EXPECT_EQ(plain.lines[0].runs[0].rect.x + 3, shadowed.lines[0].runs[0].rect.x);
    EXPECT_EQ(plain.lines[0].runs[0].rect.y + 2, shadowed.lines[0].runs[0].rect.y);
    EXPECT_EQ(plain.bounds.width + 3, shadowed.bounds.width);
    EXPECT_EQ(plain.bounds.height + 2, shadowed.bounds.height);
    EXPECT_EQ(0, shadowed.bounds.x);
    style->shadow = Style::Shadow();
    style->edgeEffect.type = Style::EdgeEffect::Raised;
    style->edgeEffect.width = 2;
    const TextLayout edged = layOut("ab", style, 300);
    EXPECT_EQ(plain.lines[0].runs[0].rect.x + 2, edged.lines[0].runs[0].rect.x);
    EXPECT_EQ(plain.bounds.width + 4, edged.bounds.width);
    style->edgeEffect = Style::EdgeEffect();

    const TextLayout scrolled = layOut("one\ntwo\nthree", style, 300, U, 2);
    ASSERT_EQ(1u, scrolled.lines.size());
    EXPECT_EQ("three", lineTexts(scrolled)[0]);
    EXPECT_EQ(0, scrolled.lines[0].rect.y);
}

TEST(TextLayoutTest, MarginsWiderThanTheWordOpenNoEmptyLine) {
    // A layout moved right by a shadow: a word as wide as the line after the
    // margin goes on the first line instead of after an empty one.
    auto style = textStyle();
    style->wrap = true;
    style->shadow.offsetX = -10;
    const int32_t word = widthOf("abcdef", style);
    const TextLayout layout = layOut("abcdef", style, word + 5);
    ASSERT_FALSE(layout.lines.empty());
    EXPECT_NE("", lineTexts(layout)[0]);
}

TEST(TextLayoutTest, KoreanParagraphWrapsAtSpaces) {
    auto style = textStyle(20, "TextKorean");
    style->wrap = true;
    const std::string text = "한국어 문장은 띄어쓰기 단위로 줄을 바꿉니다";
    const TextLayout layout = layOut(text, style, widthOf("한국어 문장은 ", style));
    ASSERT_GE(layout.lines.size(), 3u);
    EXPECT_EQ("한국어 문장은", lineTexts(layout)[0]);
    std::string joined;
    for (const TextLayoutLine& line : layout.lines) {
        EXPECT_GT(line.rect.width, 0);
        for (const TextLayoutRun& run : line.runs) joined += run.text + " ";
    }
    EXPECT_EQ(text + " ", joined);
}

}  // namespace
}  // namespace velmar
}  // namespace application
}  // namespace quorvex
