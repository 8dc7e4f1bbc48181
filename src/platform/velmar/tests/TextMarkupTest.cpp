// Rich-text markup: element and attribute effects on the run styles,
// colours, character positions, malformed documents and the size limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "LogRecorder.h"
#include "Style.h"
#include "TextFonts.h"
#include "TextLayout.h"
#include "ThreadCpuTime.h"
#include "TraceArea.h"

namespace quorvex {
namespace application {
namespace velmar {
namespace {

using test::textStyle;
constexpr int32_t kMarkupAnyHeight = TextLayout::kUnbounded;

std::shared_ptr<Style> richStyle(bool wrap = true) {
    auto style = textStyle(20);
    style->richText = true;
    style->wrap = wrap;
    return style;
}

TextLayout layOutMarkup(const std::string& text, const std::shared_ptr<Style>& style, int32_t width = 600) {
    return TextLayout::parseRichText(text.c_str(), Rect{0, 0, width, kMarkupAnyHeight}, style, 0);
}

std::vector<const TextLayoutRun*> runsOf(const TextLayout& layout) {
    std::vector<const TextLayoutRun*> runs;
    for (const TextLayoutLine& line : layout.lines)
        for (const TextLayoutRun& run : line.runs) runs.push_back(&run);
    return runs;
}

const TextLayoutRun* runWith(const TextLayout& layout, const std::string& text) {
    for (const TextLayoutRun* run : runsOf(layout))
        if (run->text == text) return run;
    return nullptr;
}

TEST(TextMarkupTest, ElementsChangeTheRunStyles) {
    const TextLayout layout =
        layOutMarkup("<b>bold <i>both</i> again</b> <u>under</u><s>struck</s>", richStyle());
    const TextLayoutRun* both = runWith(layout, "both");
    const TextLayoutRun* again = runWith(layout, " again");
    const TextLayoutRun* under = runWith(layout, "under");
    const TextLayoutRun* struck = runWith(layout, "struck");
    ASSERT_TRUE(both && again && under && struck);
    EXPECT_EQ(1, both->style->weight);
    EXPECT_EQ(1, both->style->variant);
    EXPECT_EQ(1, again->style->weight);
    EXPECT_EQ(0, again->style->variant);
    EXPECT_TRUE(under->style->underline);
    EXPECT_TRUE(struck->style->strikethrough);
    EXPECT_FALSE(struck->style->underline);

    // Unknown elements change nothing but must be closed.
    const TextLayout unknown = layOutMarkup("<foo>x</foo>", richStyle());
    ASSERT_TRUE(runWith(unknown, "x"));
    EXPECT_EQ(0, runWith(unknown, "x")->style->weight);
}

TEST(TextMarkupTest, NewlinesAndLineBreakElements) {
    struct Case {
        const char* what;
        const char* text;
        bool wrap;
        size_t lines;
    } cases[] = {
        {"a newline is text", "a\nb", true, 1},
        {"br without wrap does nothing", "a<br/>b", false, 1},
        {"br with wrap ends the line", "a<br/>b", true, 2},
        {"two br leave an empty line", "a<br/><br/>b", true, 3},
        {"p ends the line too", "a<p>b</p>", true, 2},
    };
    for (const Case& c : cases) {
        const TextLayout layout = layOutMarkup(c.text, richStyle(c.wrap));
        EXPECT_EQ(c.lines, layout.lines.size()) << c.what;
    }
    std::string joined;
    const TextLayout newline = layOutMarkup("a\nb", richStyle());
    for (const TextLayoutRun* run : runsOf(newline)) joined += run->text;
    EXPECT_EQ("a\nb", joined);
}

TEST(TextMarkupTest, Colours) {
    struct Case {
        const char* text;
        Color expected;
    } cases[] = {
        {"#f00", Color{255, 0, 0, 255}},         {"#ff000080", Color{255, 0, 0, 128}},
        {"#00ff00", Color{0, 255, 0, 255}},      {"#0f08", Color{0, 255, 0, 136}},
        {"navy", Color{0, 0, 128, 255}},         {"Red", Color{255, 255, 255, 255}},
        {"nonsense", Color{255, 255, 255, 255}},
    };
    for (const Case& c : cases) {
        const Color got = parseMarkupColor(c.text);
        EXPECT_EQ(std::vector<int>({c.expected.r, c.expected.g, c.expected.b, c.expected.a}),
                  std::vector<int>({got.r, got.g, got.b, got.a}))
            << c.text;
    }
    const TextLayout layout = layOutMarkup("<span color=\"#f00\" bgcolor=\"blue\">x</span>", richStyle());
    EXPECT_TRUE(layout.hasBackground);
    const TextLayoutRun* x = runWith(layout, "x");
    ASSERT_TRUE(x);
    EXPECT_EQ(255, x->style->color.r);
    EXPECT_EQ(255, x->style->backgroundColor.b);
    EXPECT_FALSE(layOutMarkup("plain", richStyle()).hasBackground);
}

TEST(TextMarkupTest, SpanAttributesAndSizes) {
    struct Case {
        const char* markup;
        uint32_t size;
    } cases[] = {
        {"<span size=\"12px\">x</span>", 12},
        {"<span size=\"0\">x</span>", 20},
        {"<span size=\"px12\">x</span>", 20},
        {"<span size=\"bigger\">x</span>", 24},
        {"<span size=\"SMALLER\">x</span>", 16},
        {"<big>x</big>", 24},
        {"<small>x</small>", 16},
        {"<sup><sup>x</sup></sup>", 11},
        {"<span size=\"99999999999999999999999\">x</span>", Style::kMaxSize},
        {"<span size=\"5000\">x</span>", Style::kMaxSize},
    };
    for (const Case& c : cases) {
        const TextLayout layout = layOutMarkup(c.markup, richStyle(), kMarkupAnyHeight);
        const TextLayoutRun* x = runWith(layout, "x");
        ASSERT_TRUE(x) << c.markup;
        EXPECT_EQ(c.size, x->style->size) << c.markup;
    }
    const TextLayout flags = layOutMarkup(
        "<span bold=\"yes\" italic=\"ON\" underline=\"1\" strike=\"true\" family=\"TextKorean\" "
        "locale=\"ko_KR\">x</span><span bold=\"no\" italic=\"2\">y</span>",
        richStyle());
    const TextLayoutRun* x = runWith(flags, "x");
    const TextLayoutRun* y = runWith(flags, "y");
    ASSERT_TRUE(x && y);
    EXPECT_EQ(1, x->style->weight);
    EXPECT_EQ(1, x->style->variant);
    EXPECT_TRUE(x->style->underline);
    EXPECT_TRUE(x->style->strikethrough);
    EXPECT_EQ("TextKorean", x->style->family);
    EXPECT_EQ("ko_KR", x->style->locale);
    EXPECT_EQ(0, y->style->weight);
    EXPECT_EQ(0, y->style->variant);
}

TEST(TextMarkupTest, BiggerChainsStopAtTheLargestSize) {
    quorvex::test::ScopedRecordingSink sink;
    auto style = richStyle();
    style->setSize(1000);
    std::string markup;
    for (int i = 0; i < 40; ++i) markup += "<big>";
    markup += "x";
    for (int i = 0; i < 40; ++i) markup += "</big>";
    const TextLayout grown = layOutMarkup(markup, style, kMarkupAnyHeight);
    const TextLayoutRun* x = runWith(grown, "x");
    ASSERT_TRUE(x);
    EXPECT_EQ(Style::kMaxSize, x->style->size);
    EXPECT_FALSE(sink->records().empty());

    std::string shrink = "<span size=\"1\">";
    for (int i = 0; i < 10; ++i) shrink += "<small>";
    shrink += "y";
    for (int i = 0; i < 10; ++i) shrink += "</small>";
    shrink += "</span>";
    const TextLayout shrunk = layOutMarkup(shrink, richStyle());
    const TextLayoutRun* y = runWith(shrunk, "y");
    ASSERT_TRUE(y);
    EXPECT_EQ(Style::kMinSize, y->style->size);
}

TEST(TextMarkupTest, SuperscriptAndSubscriptPlacement) {
    const TextLayout layout = layOutMarkup("x<sup>2</sup>y<sub>i</sub>", richStyle());
    const TextLayoutRun* base = runWith(layout, "x");
    const TextLayoutRun* sup = runWith(layout, "2");
    const TextLayoutRun* sub = runWith(layout, "i");
    ASSERT_TRUE(base && sup && sub);
    EXPECT_EQ(11u, sup->style->size);
    EXPECT_EQ(1, sup->style->scriptOffset);
    EXPECT_EQ(fontHeight(base->style), sup->style->scriptLineHeight);
    EXPECT_GT(sub->style->scriptOffset, 0);
    // The subscript reaches lower than the superscript.
    EXPECT_GT(sub->rect.y, sup->rect.y);
}

TEST(TextMarkupTest, PositionsCountTheMarkupSource) {
    const TextLayout layout = layOutMarkup("<b>ab</b>cd", richStyle());
    const TextLayoutRun* ab = runWith(layout, "ab");
    const TextLayoutRun* cd = runWith(layout, "cd");
    ASSERT_TRUE(ab && cd);
    EXPECT_EQ(3, ab->firstChar);
    EXPECT_EQ(9, cd->firstChar);
    EXPECT_EQ(10, cd->lastChar);
    const TextLayout korean = layOutMarkup("<b>한국</b>어", richStyle());
    ASSERT_TRUE(runWith(korean, "어"));
    EXPECT_EQ(9, runWith(korean, "어")->firstChar);
}

TEST(TextMarkupTest, MalformedMarkupKeepsTheFinishedLines) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> lines;
        const char* error;
    } cases[] = {
        {"a lone ampersand", "one<br/>two & three", {"one"}, "not well-formed (invalid token)"},
        {"unclosed element", "<b>one<br/>two", {"one"}, "mismatched tag"},
        {"mismatched end", "one</b>", {}, "mismatched tag"},
        {"invalid UTF-8", "one<br/>\xff\xfe", {"one"}, "not well-formed (invalid token)"},
    };
    for (const Case& c : cases) {
        quorvex::test::ScopedRecordingSink sink;
        const TextLayout layout = layOutMarkup(c.text, richStyle());
        std::vector<std::string> lines;
        for (const TextLayoutLine& line : layout.lines) {
            std::string text;
            for (const TextLayoutRun& run : line.runs) text += run.text;
            lines.push_back(text);
        }
        EXPECT_EQ(c.lines, lines) << c.what;
        const std::vector<std::string> logged = sink->texts(TRACE_VELMAR_TEXT);
        ASSERT_EQ(2u, logged.size()) << c.what;
        EXPECT_EQ(std::string("Error parsing rich text string: ") + c.error, logged[0]) << c.what;
        const std::string document = "<text>" + c.text + "</text>";
        const std::string prefix = " Offending code: ";
        ASSERT_EQ(0u, logged[1].find(prefix)) << c.what;
        const std::string excerpt = logged[1].substr(prefix.size());
        EXPECT_LE(excerpt.size(), 30u) << c.what;
        EXPECT_NE(std::string::npos, document.find(excerpt)) << c.what;
    }
}

// Markup of the longest length is read in linear time: a text of many small
// pieces, on one line that ends the layout early, so that the reading
// alone is timed (counting every piece's position from the start took it
// to seconds); the piece after all others keeps its position in the
// source. Longer markup is refused whole.
TEST(TextMarkupTest, LongMarkupIsReadInBoundedTime) {
    const std::string piece = "<b>ab</b>cd ";
    const auto markupOf = [&](size_t bytes) {
        std::string markup;
        while (markup.size() + piece.size() + 10 <= bytes) markup += piece;
        return markup + "<i>end</i>";
    };
    std::string markup = markupOf(TextLayout::kMaxMarkupBytes);
    const std::string sixteenth = markupOf(TextLayout::kMaxMarkupBytes / 16);
    auto style = richStyle();
    style->maxLines = 1;
    // The text at the bound against sixteen texts of a sixteenth, in this
    // thread's CPU time (the best of three): reading linear in the text
    // costs about the same, counting from its start for every piece sixteen
    // times as much.
    TextLayout layout;
    double wholeCpu = 1e9, partsCpu = 1e9;
    for (int round = 0; round < 3; ++round) {
        wholeCpu = std::min(wholeCpu,
                            quorvex::test::threadCpuSeconds([&] { layout = layOutMarkup(markup, style); }));
        partsCpu = std::min(partsCpu, quorvex::test::threadCpuSeconds([&] {
                                for (int i = 0; i < 16; ++i) layOutMarkup(sixteenth, style);
                            }));
    }
    EXPECT_LT(wholeCpu, 4 * partsCpu)
        << wholeCpu << " s for the whole text, " << partsCpu << " s for its sixteenths";
    EXPECT_EQ(1u, layout.lines.size());

    quorvex::test::ScopedRecordingSink sink;
    const TextLayout whole = layOutMarkup(markup, richStyle(false), kMarkupAnyHeight);
    const TextLayoutRun* end = runWith(whole, "end");
    ASSERT_TRUE(end);
    EXPECT_EQ(int32_t(markup.size() - 7), end->firstChar);
    EXPECT_TRUE(sink->texts(TRACE_VELMAR_TEXT).empty());

    markup.insert(0, std::string(TextLayout::kMaxMarkupBytes + 1 - markup.size(), ' '));
    const TextLayout refused = layOutMarkup(markup, richStyle());
    EXPECT_TRUE(refused.lines.empty());
    EXPECT_EQ(std::vector<std::string>{"Rich text string of " + std::to_string(markup.size()) +
                                       " bytes is longer than " +
                                       std::to_string(TextLayout::kMaxMarkupBytes) + ": not laid out"},
              sink->texts(TRACE_VELMAR_TEXT));
}

// An attribute value past its bound is ignored, as an unusable one is, with
// one warning for the text; the others of the element apply.
TEST(TextMarkupTest, OverlongAttributesAreIgnored) {
    quorvex::test::ScopedRecordingSink sink;
    const std::string face(TextLayout::kMaxAttributeBytes + 1, 'x');
    const TextLayout layout = layOutMarkup(
        "<span face=\"" + face + "\" color=\"#f00\">red</span><span face=\"" + face + "\">plain</span>",
        richStyle());
    const TextLayoutRun* red = runWith(layout, "red");
    const TextLayoutRun* plain = runWith(layout, "plain");
    ASSERT_TRUE(red && plain);
    EXPECT_EQ(255, red->style->color.r);
    EXPECT_EQ(0, red->style->color.g);
    EXPECT_EQ(richStyle()->family, red->style->family);
    EXPECT_EQ(richStyle()->family, plain->style->family);
    EXPECT_EQ(std::vector<std::string>{"Rich text attribute face longer than " +
                                       std::to_string(TextLayout::kMaxAttributeBytes) + " bytes: ignored"},
              sink->texts(TRACE_VELMAR_TEXT));
}

TEST(TextMarkupTest, DeepNestingReusesTheParentStyle) {
    std::string markup;
    for (int i = 0; i < 5000; ++i) markup += "<big>";
    markup += "deep";
    for (int i = 0; i < 5000; ++i) markup += "</big>";
    markup += "after";
    auto style = richStyle();
    const TextLayout layout = layOutMarkup(markup, style, kMarkupAnyHeight);
    const TextLayoutRun* deep = runWith(layout, "deep");
    const TextLayoutRun* after = runWith(layout, "after");
    ASSERT_TRUE(deep && after);
    EXPECT_EQ(Style::kMaxSize, deep->style->size);
    EXPECT_EQ(20u, after->style->size);
}

}  // namespace
}  // namespace velmar
}  // namespace application
}  // namespace quorvex
