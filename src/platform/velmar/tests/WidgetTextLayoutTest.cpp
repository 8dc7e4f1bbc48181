// The laid-out text a widget keeps between frames: counted through the
// real layout, drawn by the screen's render pass (Mesa's GL, pixels read
// back), and the first line a script scrolls a text to.
#include <ft2build.h>
#include FT_FREETYPE_H
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>

#include "FontTestSupport.h"
#include "LogRecorder.h"
#include "SceneHarness.h"
#include "Screen.h"
#include "Style.h"
#include "TextFonts.h"
#include "TextLayout.h"
#include "TraceArea.h"
#include "Widget.h"
#include "WidgetText.h"

namespace quorvex {
namespace application {
namespace velmar {
namespace {

constexpr int32_t kWidth = 1280;
constexpr int32_t kHeight = 720;
constexpr int32_t kLine = 24;
const Color kTextWhite{255, 255, 255, 255};

// Advances of a text in DejaVu Sans, read with FreeType as the engine's
// faces are loaded (hinted by the font's own instructions).
class SansMetrics {
public:
    explicit SansMetrics(uint32_t pixels) {
        if (FT_Init_FreeType(&m_library) != 0) return;
        if (FT_New_Face(m_library, fonttest::kSans.c_str(), 0, &m_face) != 0) return;
        FT_Set_Pixel_Sizes(m_face, pixels, pixels);
    }
    ~SansMetrics() {
        if (m_face) FT_Done_Face(m_face);
        if (m_library) FT_Done_FreeType(m_library);
    }
    bool ok() const { return m_face != nullptr; }

    // The pen's travel over the text, kerned pairs included.
    int32_t advance(const std::string& text) {
        int32_t pen = 0;
        FT_UInt previous = 0;
        for (char c : text) {
            const FT_UInt glyph = FT_Get_Char_Index(m_face, FT_ULong(uint8_t(c)));
            if (previous != 0 && FT_HAS_KERNING(m_face)) {
                FT_Vector kerning{};
                FT_Get_Kerning(m_face, previous, glyph, FT_KERNING_DEFAULT, &kerning);
                pen += pixels(kerning.x);
            }
            load(glyph);
            pen += pixels(m_face->glyph->advance.x);
            previous = glyph;
        }
        return pen;
    }
    // How far right of its pen position a character inks.
    int32_t inkRight(char c) {
        load(FT_Get_Char_Index(m_face, FT_ULong(uint8_t(c))));
        return pixels(m_face->glyph->metrics.horiBearingX + m_face->glyph->metrics.width);
    }

private:
    static int32_t pixels(FT_Pos value) { return int32_t((value + 63) >> 6); }
    void load(FT_UInt glyph) {
        FT_Load_Glyph(m_face, glyph,
                      FT_LOAD_NO_BITMAP | FT_LOAD_IGNORE_GLOBAL_ADVANCE_WIDTH | FT_LOAD_NO_AUTOHINT);
    }
    FT_Library m_library = nullptr;
    FT_Face m_face = nullptr;
};

class WidgetTextLayoutTest : public ::testing::Test {
protected:
    void SetUp() override {
        screen = std::make_shared<Screen>(kWidth, kHeight, Rect{0, 0, kWidth, kHeight});
        Widget::setScreenRect(screen->getRect());
        Widget::setScreenUpdate([this](const Rect& area, const std::shared_ptr<Widget>& widget) {
            screen->update(area, widget);
        });
        Widget::setTextLayouter([this, real = textLayouter()](const std::string& text,
                                                              const std::shared_ptr<TextStyle>& style,
                                                              const Rect& rect, int32_t firstLine) {
            ++layouts;
            return real(text, style, rect, firstLine);
        });
        root = Widget::create();
        root->setRect(0, 0, kWidth, kHeight);
        root->setBackgroundColor(kTextWhite);
        screen->setRoot(root);
        field = Widget::create();
        field->setRect(100, 100, 400, 200);
        auto style = test::textStyle(20);
        style->setLineHeight(kLine);
        field->setTextStyle(style);
        field->addListener(reports);
        root->addChild(field);
    }
    void TearDown() override {
        Widget::setTextLayouter(nullptr);
        field.reset();
        root.reset();
        Widget::setScreenUpdate(nullptr);
        screen->releaseWidgets();
        screen.reset();
    }

    void restyle(const std::function<void(Style&)>& change) {
        auto next = std::make_shared<Style>(*std::static_pointer_cast<Style>(field->textStyle()));
        change(*next);
        next->styleKey.clear();
        field->setTextStyle(next);
    }
    // Layouts made by one render pass.
    int layoutsOfAFrame() {
        const int before = layouts.load();
        screen->render();
        return layouts.load() - before;
    }
    // A frame that draws the whole screen again while the field stays as
    // it is: the root changes its colour.
    int layoutsOfAnUnrelatedFrame() {
        const unsigned frames = screen->frames();
        root->setBackgroundColor(root->backgroundColor() == kTextWhite ? Color{250, 250, 250, 255} : kTextWhite);
        const int made = layoutsOfAFrame();
        EXPECT_EQ(frames + 1, screen->frames()) << "the frame was drawn";
        return made;
    }
    // Renders, then the rows of the field holding dark ink (empty when none).
    Rect inkRows() {
        screen->render();
        const std::vector<uint8_t> pixels = screen->grabPixels();
        int top = -1;
        int bottom = -1;
        for (int y = 100; y < 300; ++y)
            for (int x = 100; x < 500; ++x) {
                const uint8_t* p = pixels.data() + (size_t(y) * kWidth + x) * 4;
                if (p[0] >= 128 || p[1] >= 128 || p[2] >= 128) continue;
                if (top < 0) top = y;
                bottom = y;
                break;
            }
        return top < 0 ? Rect() : Rect{100, top, 400, bottom - top + 1};
    }

    std::shared_ptr<Screen> screen;
    std::shared_ptr<Widget> root;
    std::shared_ptr<Widget> field;
    std::shared_ptr<quorvex::test::RecordingWidgetListener> reports =
        std::make_shared<quorvex::test::RecordingWidgetListener>();
    std::atomic<int> layouts{0};
};

TEST_F(WidgetTextLayoutTest, TheLayoutIsKeptBetweenFramesAndMadeAgainWhenTextStyleOrWidthChange) {
    field->setText("hello world");
    EXPECT_GE(layoutsOfAFrame(), 1);
    ASSERT_FALSE(inkRows().isEmpty());

    struct Case {
        const char* what;
        std::function<void()> change;
        bool laidOutAgain;
    } cases[] = {
        {"nothing", [] {}, false},
        {"moved", [this] { field->setX(150); }, false},
        {"new text", [this] { field->setText("hello there"); }, true},
        {"new colour (the runs draw in their style)",
         [this] { restyle([](Style& s) {
                      s.color = Color{0, 0, 80, 255};
                  }); }, true},
        {"new size", [this] { restyle([](Style& s) { s.setSize(26); }); }, true},
        {"narrower", [this] { field->setWidth(300); }, true},
        {"wrapping", [this] { restyle([](Style& s) { s.wrap = true; }); }, true},
        {"a text laid out whole scrolls without a new layout", [this] { field->setTextFirstLine(1); }, false},
    };
    for (const Case& c : cases) {
        c.change();
        const int made = layoutsOfAnUnrelatedFrame();
        EXPECT_EQ(c.laidOutAgain, made > 0) << c.what << ": " << made << " layouts";
        EXPECT_EQ(0, layoutsOfAnUnrelatedFrame()) << c.what << ": kept for the next frame";
    }
}

TEST_F(WidgetTextLayoutTest, TheFirstLineScrollsAWrappingTextAndIsHeldToItsLastLine) {
    quorvex::test::ScopedRecordingSink logs;
    field->setText("one\ntwo\nthree\nfour\nfive");
    restyle([](Style& s) { s.wrap = true; });
    const Rect whole = inkRows();
    ASSERT_GT(whole.height, 4 * kLine) << "five lines drawn";
    {
        base::ScopedMutex lock(Widget::mutex());
        ASSERT_EQ(5u, field->getTextLayout(Rect{0, 0, 400, 200})->lines.size());
    }

    struct Case {
        int32_t line;
        int32_t renderFirstLine;
        int32_t effective;
        int linesDrawn;
    } cases[] = {
        {2, 2, 2, 3},
        {9, 9, 4, 1},  // past the end: the last line
        {-2, 0, 0, 5},
        {0, 0, 0, 5},
    };
    for (const Case& c : cases) {
        reports->clear();
        field->setTextFirstLine(c.line);
        const Rect ink = inkRows();
        EXPECT_EQ(c.line, field->textFirstLine());
        EXPECT_EQ(c.renderFirstLine, field->renderTextFirstLine()) << c.line;
        EXPECT_EQ(c.effective, field->effectiveFirstLine()) << c.line;
        EXPECT_GT(ink.height, (c.linesDrawn - 1) * kLine) << c.line;
        EXPECT_LT(ink.height, c.linesDrawn * kLine) << c.line;
        EXPECT_LT(ink.y, 100 + kLine) << c.line << ": the first line shown is drawn at the top";
        EXPECT_TRUE(reports->reported() & Widget::PropertyRenderTextFirstLine) << c.line;
    }
    EXPECT_TRUE(logs->texts(TRACE_VELMAR_TEXT).empty());

    // Scrolled, the text stops wrapping: it shows its first line again.
    field->setTextFirstLine(3);
    inkRows();
    reports->clear();
    restyle([](Style& s) { s.wrap = false; });
    EXPECT_EQ(0, field->effectiveFirstLine());
    EXPECT_TRUE(reports->reported() & Widget::PropertyRenderTextFirstLine);
    const Rect unwrapped = inkRows();
    ASSERT_FALSE(unwrapped.isEmpty());
    EXPECT_LT(unwrapped.y, 100 + kLine) << "drawn from its first line";
}

TEST_F(WidgetTextLayoutTest, AFirstLineWithoutWrappingIsKeptButDrawsFromLineZero) {
    quorvex::test::ScopedRecordingSink logs;
    field->setText("one\ntwo\nthree\nfour\nfive");
    const Rect whole = inkRows();
    field->setTextFirstLine(3);
    EXPECT_EQ(std::vector<std::string>{"textFirstLine has no effect if not word wrapping"},
              logs->texts(TRACE_VELMAR_TEXT));
    EXPECT_EQ(3, field->textFirstLine());
    EXPECT_EQ(whole, inkRows());
    EXPECT_EQ(0, field->effectiveFirstLine());
}

TEST_F(WidgetTextLayoutTest, AWidgetSizedByItsContentFitsItsTextAndItsCursor) {
    SansMetrics sans(20);
    ASSERT_TRUE(sans.ok());
    const int32_t ab = sans.advance("ab");
    // The line ends at the pen: the last character inks inside its advance.
    ASSERT_LE(sans.inkRight('b'), sans.advance("b"));
    constexpr int32_t kCursorWidth = 3;
    constexpr int32_t kPadX = 7 + 2;
    constexpr int32_t kPadY = 5 + 3;
    // Lines taller than the font's own, so that the line decides.
    constexpr int32_t kTall = 30;

    struct Case {
        const char* what;
        std::string text;
        bool cursor;
        int32_t width;  // set, or kUnset: sized by the content
        Widget::Size expected;
    } cases[] = {
        {"a line of text", "ab", false, Widget::kUnset, {ab + kPadX, kTall + kPadY}},
        {"the cursor after its last character",
         "ab",
         true,
         Widget::kUnset,
         {ab + kCursorWidth + kPadX, kTall + kPadY}},
        {"an empty field: room for its cursor",
         "",
         true,
         Widget::kUnset,
         {kCursorWidth + kPadX, kTall + kPadY}},
        {"an empty field without a cursor: its padding", "", false, Widget::kUnset, {kPadX, kPadY}},
        {"three wrapped lines under a set width", "one\ntwo\nthree", false, 200, {200, 3 * kTall + kPadY}},
    };
    for (const Case& c : cases) {
        auto widget = Widget::create();
        widget->setX(600);
        widget->setY(100);
        widget->setWidth(c.width);
        widget->setPadding(5, 7, 3, 2, 0);
        auto style = test::textStyle(20);
        style->setLineHeight(kTall);
        style->wrap = true;
        style->cursor.visible = c.cursor;
        style->cursor.width = kCursorWidth;
        style->cursor.interval = 0;
        style->cursor.color = Color{255, 0, 0, 255};
        style->styleKey.clear();
        widget->setTextStyle(style);
        widget->setText(c.text);
        widget->setTextCursorPosition(int32_t(c.text.size()));
        root->addChild(widget);
        const Rect rect = widget->getRenderRect();
        EXPECT_EQ(c.expected.width, rect.width) << c.what;
        EXPECT_EQ(c.expected.height, rect.height) << c.what;
        if (c.cursor) {
            // The cursor is drawn, in its own colour, at the content's end.
            screen->render();
            const std::vector<uint8_t> pixels = screen->grabPixels();
            const int x = 600 + 7 + (c.text.empty() ? 0 : ab) + 1;
            const uint8_t* p = pixels.data() + (size_t(100 + 5 + kTall / 2) * kWidth + size_t(x)) * 4;
            EXPECT_GT(p[0], 240) << c.what;
            EXPECT_LT(p[1], 15) << c.what;
        }
        root->removeChild(widget);
    }
}

}  // namespace
}  // namespace velmar
}  // namespace application
}  // namespace quorvex
