// Drawing laid-out text into surfaces of Mesa's GL: the passes of shadows
// and edges, underlines, empty runs and scrolled layouts, read back
// through the pixel lock.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "GraphicsEngine.h"
#include "OpenGLContext.h"
#include "Style.h"
#include "Surface.h"
#include "TextFonts.h"
#include "TextLayout.h"

namespace quorvex {
namespace application {
namespace velmar {
namespace {

constexpr int32_t kAnySize = TextLayout::kUnbounded;
constexpr int32_t kSize = 120;

const Color kText{200, 0, 0, 255};
const Color kFirst{0, 200, 0, 255};
const Color kSecond{0, 0, 200, 255};
const Color kShadow{200, 200, 0, 255};

struct Pixels {
    std::vector<uint8_t> rgba;
    Color at(int x, int y) const {
        const uint8_t* p = &rgba[size_t(y * kSize + x) * 4];
        return Color{p[0], p[1], p[2], p[3]};
    }
    // The box of the inked pixels of that colour alone (any coverage),
    // empty when none; pixels where passes mix belong to none.
    Rect box(const Color& c) const {
        return boxOf([&](const Color& p) { return p.a > 0 && alone(p, c); });
    }
    Rect inked() const {
        return boxOf([](const Color& p) { return p.a > 0; });
    }
    static bool alone(const Color& p, const Color& c) {
        // Premultiplied: a lone colour is c scaled by the coverage.
        const int channels[3][2] = {{p.r, c.r}, {p.g, c.g}, {p.b, c.b}};
        for (const auto& ch : channels)
            if (std::abs(ch[0] * 255 - ch[1] * p.a) > 3 * 255) return false;
        return true;
    }
    Rect boxOf(const std::function<bool(const Color&)>& wanted) const {
        int minX = kSize, minY = kSize, maxX = -1, maxY = -1;
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) {
                if (!wanted(at(x, y))) continue;
                minX = std::min(minX, x);
                maxX = std::max(maxX, x);
                minY = std::min(minY, y);
                maxY = std::max(maxY, y);
            }
        return maxX < 0 ? Rect() : Rect{minX, minY, maxX - minX + 1, maxY - minY + 1};
    }
    bool blank() const {
        for (size_t i = 3; i < rgba.size(); i += 4)
            if (rgba[i]) return false;
        return true;
    }
};

class TextDrawingTest : public ::testing::Test {
protected:
    // One window for the suite: opening the display again and again in one
    // process is not what these tests are about.
    static void SetUpTestSuite() { context = std::make_shared<OpenGLContext>(320, 240); }
    static void TearDownTestSuite() { context.reset(); }

    Pixels drawn(const TextLayout& layout, const Rect& at = Rect{20, 20, kSize, kSize}) {
        auto surface = std::make_shared<Surface>(kSize, kSize);
        {
            GraphicsEngine engine(context, surface);
            engine.clear(Rect{0, 0, kSize, kSize});
            layout.draw(engine, at);
        }
        Pixels pixels;
        Surface::PixelLock lock(surface, Surface::PixelLock::Read);
        pixels.rgba.assign(lock.data, lock.data + size_t(kSize) * kSize * 4);
        return pixels;
    }

    // Hinted capitals ink whole pixel columns and rows at their edges, so
    // every pass shows where it lies.
    std::shared_ptr<Style> blockStyle() {
        auto style = test::textStyle(20);
        style->color = kText;
        return style;
    }

    static std::shared_ptr<OpenGLContext> context;
};
std::shared_ptr<OpenGLContext> TextDrawingTest::context;

TEST_F(TextDrawingTest, PassesOfShadowsAndEdges) {
    auto style = blockStyle();
    const std::string blocks = "HH";
    const Pixels plain = drawn(TextLayout::parseRichText(blocks.c_str(), Rect{0, 0, kAnySize, kAnySize}, style, 0));
    const Rect text = plain.inked();
    ASSERT_FALSE(text.isEmpty());
    EXPECT_EQ(text, plain.box(kText));
    for (const Color& other : {kFirst, kSecond, kShadow}) EXPECT_TRUE(plain.box(other).isEmpty());

    style->edgeEffect = Style::EdgeEffect{kFirst, kSecond, 1, Style::EdgeEffect::Raised};
    const Pixels raised = drawn(TextLayout::parseRichText(blocks.c_str(), Rect{0, 0, kAnySize, kAnySize}, style, 0));
    // The layout moved by the edge width; the first colour one pixel up
    // and left of it, the second one down and right.
    const Rect all = raised.inked();
    EXPECT_EQ((Rect{text.x, text.y, text.width + 2, text.height + 2}), all);
    EXPECT_EQ(all.x, raised.box(kFirst).x);
    EXPECT_EQ(all.y, raised.box(kFirst).y);
    const Rect second = raised.box(kSecond);
    EXPECT_EQ(all.x + all.width, second.x + second.width);
    EXPECT_EQ(all.y + all.height, second.y + second.height);
    EXPECT_FALSE(raised.box(kText).isEmpty());

    struct Case {
        const char* what;
        Style::EdgeEffect edge;
        int32_t margin;  // the layout's own move
        int32_t shift;
    } cases[] = {
        {"shadow alone", Style::EdgeEffect{}, 0, 2},
        {"with an outline the shadow stays",
         Style::EdgeEffect{kFirst, kSecond, 0, Style::EdgeEffect::Outline}, 0, 2},
        {"a raised edge pushes it by its width",
         Style::EdgeEffect{kFirst, kSecond, 3, Style::EdgeEffect::Raised}, 3, 5},
    };
    for (const Case& c : cases) {
        style->edgeEffect = c.edge;
        style->shadow = Style::Shadow{2, 2, kShadow};
        const Pixels shadowed = drawn(TextLayout::parseRichText(blocks.c_str(), Rect{0, 0, kAnySize, kAnySize}, style, 0));
        const Rect shadow = shadowed.box(kShadow);
        ASSERT_FALSE(shadow.isEmpty()) << c.what;
        EXPECT_EQ(text.x + text.width + c.margin + c.shift, shadow.x + shadow.width) << c.what;
        EXPECT_EQ(text.y + text.height + c.margin + c.shift, shadow.y + shadow.height) << c.what;
    }
}

TEST_F(TextDrawingTest, UnderlineThicknessFollowsTheRunHeight) {
    for (uint32_t size : {12u, 23u}) {
        auto style = test::textStyle(size);
        style->color = kText;
        style->underline = true;
        const TextLayout layout = TextLayout::parseRichText("aaa", Rect{0, 0, kAnySize, kAnySize}, style, 0);
        const TextLayoutRun& run = layout.lines[0].runs[0];
        const int32_t thickness = run.rect.height < 14 ? 1 : run.rect.height / 14;
        const Pixels pixels = drawn(layout, Rect{0, 0, kSize, kSize});
        const int32_t top = run.rect.y + fontHeight(style) + thickness;
        for (int32_t x = run.rect.x; x < run.rect.x + run.rect.width; ++x) {
            for (int32_t y = top; y < top + thickness; ++y)
                EXPECT_EQ(255, pixels.at(x, y).a) << size << " " << x;
            EXPECT_EQ(0, pixels.at(x, top + thickness).a) << size << " " << x;
        }
        if (size == 23u) {
            EXPECT_EQ(2, thickness) << run.rect.height;
        }
    }
}

TEST_F(TextDrawingTest, EmptyRunsAndScrolledLayouts) {
    auto style = test::textStyle(20);
    style->underline = true;
    style->wrap = true;
    EXPECT_TRUE(drawn(TextLayout::parseRichText("", Rect{0, 0, 100, kAnySize}, style, 0)).blank());

    style->underline = false;
    TextLayout scrolled = TextLayout::parseRichText("a\nb\nc\nd", Rect{0, 0, 100, kAnySize}, style, 0);
    scrolled.firstLine = 3;
    const TextLayout alone = TextLayout::parseRichText("d", Rect{0, 0, 100, kAnySize}, style, 0);
    EXPECT_EQ(drawn(alone).rgba, drawn(scrolled).rgba);
    // The rectangle's height ends the lines drawn.
    EXPECT_TRUE(drawn(alone, Rect{20, 20, kSize, 20}).blank());
}

TEST_F(TextDrawingTest, RunBackgroundsFromMarkup) {
    auto style = test::textStyle(20);
    style->richText = true;
    const TextLayout layout =
        TextLayout::parseRichText("<span bgcolor=\"#00c800\">ab</span>", Rect{0, 0, kAnySize, kAnySize}, style, 0);
    ASSERT_TRUE(layout.hasBackground);
    const Pixels pixels = drawn(layout, Rect{0, 0, kSize, kSize});
    const TextLayoutLine& line = layout.lines[0];
    const Color corner = pixels.at(line.rect.x, line.rect.y);
    EXPECT_EQ(200, corner.g);
    EXPECT_EQ(255, corner.a);
    EXPECT_EQ(0, pixels.at(line.rect.x + line.rect.width, line.rect.y).a);
}

}  // namespace
}  // namespace velmar
}  // namespace application
}  // namespace quorvex
