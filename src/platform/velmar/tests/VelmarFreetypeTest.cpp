#include "VelmarFreetype.h"

#include <gtest/gtest.h>

#include <cstring>

#include "FontTestSupport.h"
#include "FreetypeCache.h"
#include "Style.h"
#include "Surface.h"
#include "TestPaths.h"

namespace quorvex {
namespace application {
namespace velmar {
namespace {

using namespace fonttest;

class VelmarFreetypeTest : public ::testing::Test {
protected:
    void TearDown() override { releaseTextEngine(); }

    static std::shared_ptr<Style> style(bool kerning = true, double tracking = 0.0) {
        auto made = std::make_shared<Style>();
        made->typography.kerning = kerning;
        made->typography.tracking = tracking;
        return made;
    }

    // A transparent surface of the given size.
    static std::shared_ptr<Surface> surface(int32_t width, int32_t height, uint8_t fill[4] = nullptr) {
        auto made = std::make_shared<Surface>(width, height);
        Surface::PixelLock lock(made, Surface::PixelLock::Write);
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) {
                uint8_t* pixel = lock.data + y * lock.bytesPerLine + x * 4;
                if (fill)
                    std::memcpy(pixel, fill, 4);
                else
                    std::memset(pixel, 0, 4);
            }
        return made;
    }

    struct Ink {
        int32_t left = INT32_MAX;
        int32_t right = -1;  // exclusive
        int32_t top = INT32_MAX;
        int32_t bottom = -1;  // exclusive
        int pixels = 0;
    };
    // Where pixels differ from the given background.
    static Ink inkOf(const std::shared_ptr<Surface>& target, const uint8_t background[4] = nullptr) {
        static const uint8_t clear[4] = {0, 0, 0, 0};
        const uint8_t* base = background ? background : clear;
        Ink ink;
        Surface::PixelLock lock(target, Surface::PixelLock::Read);
        for (int32_t y = 0; y < target->getHeight(); ++y)
            for (int32_t x = 0; x < target->getWidth(); ++x) {
                if (std::memcmp(lock.data + y * lock.bytesPerLine + x * 4, base, 4) == 0) continue;
                ink.left = std::min(ink.left, x);
                ink.right = std::max(ink.right, x + 1);
                ink.top = std::min(ink.top, y);
                ink.bottom = std::max(ink.bottom, y + 1);
                ++ink.pixels;
            }
        return ink;
    }
};

TEST_F(VelmarFreetypeTest, AdvancesEqualFreetypesOwnWithTheSameLoadFlags) {
    const struct {
        std::string file;
        uint32_t attributes;
        int32_t size;
        const char* text;
        bool kerning;
        double tracking;
    } cases[] = {
        {kSans, 0x900, 30, "AVATAR To kyle fy. Wave", true, 0},
        {kSans, 0x900, 30, "AVATAR To kyle fy. Wave", false, 0},
        {kSans, 0x900, 30, "Tracking text", true, 3.7},
        {kSans, 0x900, 30, "Tracking text", true, -2.2},
        {kSans, 0x0, 17, "Typography kyle", true, 0},
        {kSerif, 0x100, 40, "very, wavy. Serif", true, 0},
        {kSerif, 0x1100, 13, "mono target", true, 1},
        {kNanum, 0x400, 24,
         "\xEC\x95\x88\xEB\x85\x95\xED\x95\x98\xEC\x84\xB8\xEC\x9A\x94 \xEC\x84\xB8\xEA\xB3\x84", true, 0},
        {kNanum, 0x400, 24, "AVAY Fay Korean", true, 0},
        {kNanum, 0x400, 24, "AVAY Fay Korean", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file + " " + c.text + " kerning " + std::to_string(c.kerning));
        std::shared_ptr<VelmarFreetype> face = VelmarFreetype::loadFont(c.file, c.size, c.attributes);
        ASSERT_TRUE(face);
        int32_t advance = 0;
        face->measureText(c.text, style(c.kerning, c.tracking), &advance);
        char flags[16];
        std::snprintf(flags, sizeof(flags), "0x%x", unsigned(ftcache::loadFlags(c.attributes)));
        const std::string oracle =
            runCommand("/usr/bin/python3 " + quorvex::test::sourcePath("tests/peers/freetype_advances.py") +
                       " " + c.file + " " + std::to_string(c.size) + " " + flags + " " +
                       (c.kerning ? "1" : "0") + " " + std::to_string(c.tracking) + " " + shellQuote(c.text));
        ASSERT_FALSE(oracle.empty());
        EXPECT_EQ(advance, std::stoi(oracle));
    }
    // The kerning cases measure kerning at all.
    auto sans = VelmarFreetype::loadFont(kSans, 30, 0x900);
    int32_t kerned = 0;
    int32_t plain = 0;
    sans->measureText("AVATAR To kyle fy. Wave", style(true), &kerned);
    sans->measureText("AVATAR To kyle fy. Wave", style(false), &plain);
    EXPECT_LT(kerned, plain);
}

TEST_F(VelmarFreetypeTest, MeasuringFollowsTheInkAndPenRules) {
    auto sans = VelmarFreetype::loadFont(kSans, 30, 0x900);
    auto oblique = VelmarFreetype::loadFont(kSansOblique, 30, 0x900);
    auto slanted = VelmarFreetype::loadFont(kSans, 30, 0x902);
    ASSERT_TRUE(sans && oblique && slanted)
        << "a face of " << kSans << " or " << kSansOblique << " did not load";
    int32_t advance = -1;

    // Empty text: nothing at all.
    EXPECT_EQ(sans->measureText("", style(), &advance), Rect());
    EXPECT_EQ(advance, 0);

    // A final glyph whose ink passes its advance widens the text.
    Rect rect = oblique->measureText("ff", style(), &advance);
    EXPECT_GT(rect.width, advance);
    // A final dash does not, a non-breaking hyphen (not a dash here) does.
    rect = slanted->measureText("a\xE2\x80\x94", style(), &advance);
    EXPECT_EQ(rect.width, advance);
    rect = slanted->measureText("a\xE2\x80\x91", style(), &advance);
    EXPECT_GT(rect.width, advance);

    // A first glyph reaching left of the pen gives a negative x.
    EXPECT_LT(sans->measureText("Jam", style()).x, 0);
    EXPECT_EQ(sans->measureText("mJ", style()).x, 0);

    // Line box: descent, ascent and one pixel.
    const int32_t height = sans->measureText("x", style()).height;
    EXPECT_EQ(height, -sans->getDescent(nullptr) + sans->getAscent(nullptr) + 1);

    // A negative width never moves the pen back: only the final
    // character's ink counts.
    Rect single = sans->measureText("i", style());
    Rect squeezed = sans->measureText("iii", style(true, -100), &advance);
    EXPECT_EQ(squeezed.width, single.width);
    int32_t one = 0;
    sans->measureText("i", style(), &one);
    EXPECT_EQ(advance, 3 * one - 300);

    // measureChar: one final step, kerned against the previous character.
    int32_t charAdvance = 0;
    int32_t pair = 0;
    int32_t alone = 0;
    sans->measureText("ky", style(), &pair);
    sans->measureText("k", style(), &alone);
    sans->measureChar('y', 'k', style(), &charAdvance);
    int32_t unkerned = 0;
    sans->measureChar('y', 0, style(), &unkerned);
    EXPECT_LT(charAdvance, unkerned);
    EXPECT_EQ(alone + charAdvance, pair);
    EXPECT_EQ(sans->measureChar('K', 0, style(), nullptr).width, sans->measureText("K", style()).width);
}

TEST_F(VelmarFreetypeTest, OutlineEdgeWidensGlyphsAndMetrics) {
    auto sans = VelmarFreetype::loadFont(kSans, 30, 0x900);
    auto outlined = style();
    outlined->edgeEffect.type = Style::EdgeEffect::Outline;
    outlined->edgeEffect.width = 2;
    auto raised = style();
    raised->edgeEffect.type = Style::EdgeEffect::Raised;
    raised->edgeEffect.width = 2;
    int32_t plain = 0;
    int32_t wide = 0;
    int32_t other = 0;
    const Rect plainRect = sans->measureText("Edge", style(), &plain);
    const Rect wideRect = sans->measureText("Edge", outlined, &wide);
    sans->measureText("Edge", raised, &other);
    EXPECT_EQ(wide, plain + 4 * 4);
    EXPECT_EQ(other, plain) << "only an outline widens";
    EXPECT_EQ(wideRect.height, plainRect.height + 4);
    EXPECT_EQ(sans->getAscent(outlined), sans->getAscent(nullptr) + 2);
    EXPECT_EQ(sans->getDescent(outlined), sans->getDescent(nullptr) + 2);
}

TEST_F(VelmarFreetypeTest, DrawnInkLiesInsideTheMeasuredRectInTheTextColour) {
    const struct {
        std::string file;
        const char* text;
        Color color;
    } cases[] = {
        {kSans, "Hello, World", {200, 40, 10, 255}},
        {kSansBold, "Jumpy quartz", {10, 120, 250, 255}},
        {kNanum, "\xED\x95\x9C\xEA\xB8\x80 \xEA\xB8\x80\xEA\xBC\xB4", {0, 0, 0, 255}},
        {kSans, "half alpha", {255, 255, 255, 128}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto face = VelmarFreetype::loadFont(c.file, 28, 0x900);
        ASSERT_TRUE(face);
        auto textStyle = style();
        textStyle->color = c.color;
        const Rect measured = face->measureText(c.text, textStyle);
        const Rect target{20, 10, 400, 60};
        auto canvas = surface(460, 90);
        face->drawText(canvas, c.text, target, textStyle);
        const Ink ink = inkOf(canvas);
        ASSERT_GT(ink.pixels, 0);
        EXPECT_GE(ink.left, target.x + measured.x);
        EXPECT_LE(ink.right, target.x + measured.width);
        EXPECT_GE(ink.top, target.y);
        EXPECT_LE(ink.bottom, target.y + measured.height);

        // Premultiplied: every channel is the colour scaled by the pixel's
        // alpha, and full cover gives the colour's own alpha.
        int fullyCovered = 0;
        Surface::PixelLock lock(canvas, Surface::PixelLock::Read);
        for (int32_t y = 0; y < canvas->getHeight(); ++y)
            for (int32_t x = 0; x < canvas->getWidth(); ++x) {
                const uint8_t* p = lock.data + y * lock.bytesPerLine + x * 4;
                if (p[3] == 0) continue;
                EXPECT_LE(p[3], c.color.a);
                fullyCovered += p[3] == c.color.a;
                const uint8_t wanted[3] = {c.color.r, c.color.g, c.color.b};
                for (int i = 0; i < 3; ++i)
                    ASSERT_NEAR(p[i], wanted[i] * p[3] / 255.0, 2.0) << x << "," << y << " channel " << i;
            }
        EXPECT_GT(fullyCovered, 10);
    }
}

TEST_F(VelmarFreetypeTest, DrawingIsClippedToRectangleAndSurface) {
    auto sans = VelmarFreetype::loadFont(kSans, 30, 0x900);
    const std::string text = "Clipped text runs long";
    const Rect full = sans->measureText(text, style());

    auto canvas = surface(400, 80);
    sans->drawText(canvas, text, Rect{10, 5, 60, 80}, style());
    Ink ink = inkOf(canvas);
    EXPECT_LE(ink.right, 70) << "cut at the rectangle's right edge";

    canvas = surface(400, 80);
    sans->drawText(canvas, text, Rect{10, 5, 400, 12}, style());
    ink = inkOf(canvas);
    EXPECT_LE(ink.bottom, 17) << "rows below the rectangle are dropped";
    EXPECT_GT(ink.pixels, 0);

    canvas = surface(100, 20);
    sans->drawText(canvas, text, Rect{0, -10, full.width, full.height}, style());
    ink = inkOf(canvas);
    EXPECT_GE(ink.top, 0);
    EXPECT_LE(ink.right, 100);

    // A first glyph reaching left of column 0 moves the text right.
    canvas = surface(100, 60);
    sans->drawText(canvas, "J", Rect{0, 0, 100, 60}, style());
    EXPECT_EQ(inkOf(canvas).left, 0);

    // Empty text draws nothing.
    canvas = surface(50, 50);
    sans->drawText(canvas, "", Rect{0, 0, 50, 50}, style());
    EXPECT_EQ(inkOf(canvas).pixels, 0);
}

TEST_F(VelmarFreetypeTest, ComposingOverPremultipliedPixels) {
    // The middle of a full block is fully covered.
    auto sans = VelmarFreetype::loadFont(kSans, 60, 0x900);
    const struct {
        uint8_t background[4];
        Color color;
        uint8_t expected[4];
    } cases[] = {
        {{0, 0, 0, 0}, {0, 0, 255, 255}, {0, 0, 255, 255}},
        {{0, 0, 0, 0}, {0, 0, 255, 128}, {0, 0, 128, 128}},
        {{255, 0, 0, 255}, {0, 0, 255, 128}, {127, 0, 128, 255}},
        // Straight red at half alpha, stored premultiplied.
        {{128, 0, 0, 128}, {0, 255, 0, 255}, {0, 255, 0, 255}},
        {{128, 0, 0, 128}, {0, 0, 0, 0}, {128, 0, 0, 128}},
        // Nothing over nothing stays all zeros.
        {{0, 0, 0, 0}, {90, 90, 90, 0}, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        auto textStyle = style();
        textStyle->color = c.color;
        uint8_t fill[4];
        std::memcpy(fill, c.background, 4);
        auto canvas = surface(80, 80, fill);
        sans->drawText(canvas, "\xE2\x96\x88", Rect{0, 0, 80, 80}, textStyle);
        Surface::PixelLock lock(canvas, Surface::PixelLock::Read);
        const uint8_t* p = lock.data + 30 * lock.bytesPerLine + 15 * 4;
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(p[i], c.expected[i], 1) << "channel " << i << " colour alpha " << int(c.color.a);
    }
}

TEST_F(VelmarFreetypeTest, HandlesShareSizesAndFaces) {
    auto a = VelmarFreetype::loadFont(kSans, 22, 0x900);
    auto b = VelmarFreetype::loadFont(kSans, 22, 0x900);
    auto c = VelmarFreetype::loadFont(kSans, 23, 0x900);
    auto d = VelmarFreetype::loadFont(kSans, 22, 0x901);
    ASSERT_TRUE(a && b && c && d);
    EXPECT_EQ(a->cacheSize(), b->cacheSize());
    EXPECT_NE(a->cacheSize(), c->cacheSize());
    EXPECT_EQ(a->cacheSize()->face, c->cacheSize()->face);
    // Another attribute word opens the file again.
    EXPECT_NE(a->cacheSize()->face, d->cacheSize()->face);
    // Sizes of one face measure apart even when interleaved.
    const int32_t small = a->measureText("size", style()).width;
    const int32_t large = c->measureText("size", style()).width;
    EXPECT_EQ(a->measureText("size", style()).width, small);
    EXPECT_GT(large, small);

    EXPECT_FALSE(VelmarFreetype::loadFont("/nonexistent/font.ttf", 20, 0));
    EXPECT_FALSE(VelmarFreetype::loadFont(quorvex::test::testDataPath("fonts/fonts.xml"), 20, 0))
        << "not a font";
}

TEST_F(VelmarFreetypeTest, LibraryInfoNamesTheRealVersions) {
    const std::vector<base::Variant> info = VelmarFreetype::getLibraryInfo();
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(info[0]["name"].string(), "freetype");
    const std::string runtime = runCommand(
        "/usr/bin/python3 -c 'import freetype; print(\".\".join(str(n) for n in freetype.version()))'");
    EXPECT_EQ(info[0]["runtime"].string(), runtime);
    EXPECT_EQ(info[0]["compiled"].string(), std::to_string(FREETYPE_MAJOR) + "." +
                                                std::to_string(FREETYPE_MINOR) + "." +
                                                std::to_string(FREETYPE_PATCH));
}

}  // namespace
}  // namespace velmar
}  // namespace application
}  // namespace quorvex
