// Text end to end: a rich text and a Korean paragraph laid out with
// wrapping, a line limit and end truncation, drawn into a surface of Mesa's
// GL and written as PNG. A python oracle written from the break and wrap
// rules, measuring with FreeType's python binding under the same load
// flags, must give the same lines and runs; Pillow reads the PNG and checks
// that ink stays inside each run, in its colour.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "DataBuffer.h"
#include "Font.h"
#include "GraphicsEngine.h"
#include "OpenGLContext.h"
#include "ProcessRunner.h"
#include "Style.h"
#include "Surface.h"
#include "SurfaceDecoderPNG.h"
#include "TempDir.h"
#include "TestPaths.h"
#include "TextFonts.h"
#include "TextLayout.h"

namespace quorvex {
namespace application {
namespace velmar {
namespace {

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char buffer[8];
            snprintf(buffer, sizeof buffer, "\\u%04x", c);
            out += buffer;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

struct Placed {
    std::string name;
    std::string markup;
    Rect origin;  // where it is drawn; width and height are the layout's
    std::shared_ptr<Style> style;
    TextLayout layout;
};

std::string describe(const Placed& placed) {
    std::ostringstream out;
    out << "{\"name\":" << jsonString(placed.name) << ",\"markup\":" << jsonString(placed.markup)
        << ",\"x\":" << placed.origin.x << ",\"y\":" << placed.origin.y
        << ",\"width\":" << placed.origin.width << ",\"maxLines\":" << placed.style->maxLines
        << ",\"size\":" << placed.style->size << ",\"rich\":" << (placed.style->richText ? "true" : "false")
        << ",\"lines\":[";
    for (size_t l = 0; l < placed.layout.lines.size(); ++l) {
        const TextLayoutLine& line = placed.layout.lines[l];
        out << (l ? "," : "") << "{\"rect\":[" << line.rect.x << "," << line.rect.y << "," << line.rect.width
            << "," << line.rect.height << "],\"runs\":[";
        for (size_t r = 0; r < line.runs.size(); ++r) {
            const TextLayoutRun& run = line.runs[r];
            const Font* font = run.style->getFont();
            out << (r ? "," : "") << "{\"text\":" << jsonString(run.text) << ",\"rect\":[" << run.rect.x
                << "," << run.rect.y << "," << run.rect.width << "," << run.rect.height
                << "],\"kind\":" << run.kind << ",\"file\":" << jsonString(font ? font->file : "")
                << ",\"attributes\":" << (font ? font->attributes : 0) << ",\"color\":["
                << int(run.style->color.r) << "," << int(run.style->color.g) << "," << int(run.style->color.b)
                << "," << int(run.style->color.a) << "]}";
        }
        out << "]}";
    }
    out << "]}";
    return out.str();
}

TEST(TextEndToEndTest, LayoutDrawingAndOracleAgree) {
    auto context = std::make_shared<OpenGLContext>(640, 480);

    auto rich = test::textStyle(20);
    rich->richText = true;
    rich->wrap = true;
    auto korean = test::textStyle(22, "TextKorean");
    korean->wrap = true;
    korean->maxLines = 3;
    korean->truncation.position = Style::Truncation::Right;
    korean->locale = "ko_KR";
    korean->color = Color{0, 90, 200, 255};

    std::vector<Placed> placed;
    placed.push_back(Placed{"rich",
                            "<span color=\"#c00000\">Red words</span> and <b>bold words</b> then "
                            "<span color=\"#00a000\">green text that wraps onto more lines</span> at the end",
                            Rect{10, 10, 300, 0}, rich, TextLayout()});
    placed.push_back(
        Placed{"korean",
               "한국어 문단은 줄 바꿈 규칙에 따라 여러 줄로 나뉘고 마지막 줄은 말줄임표로 끝납니다 "
               "그리고 더 많은 글자가 이어집니다",
               Rect{10, 150, 260, 0}, korean, TextLayout()});
    for (Placed& p : placed)
        p.layout = TextLayout::parseRichText(p.markup.c_str(),
                                             Rect{0, 0, p.origin.width, TextLayout::kUnbounded}, p.style, 0);

    const int32_t width = 400;
    const int32_t height = 300;
    auto surface = std::make_shared<Surface>(width, height);
    {
        GraphicsEngine engine(context, surface);
        engine.clear(Rect{0, 0, width, height});
        for (const Placed& p : placed)
            p.layout.draw(engine, Rect{p.origin.x, p.origin.y, p.origin.width, height});
    }
    std::vector<uint8_t> pixels(size_t(width) * height * 4);
    {
        Surface::PixelLock lock(surface, Surface::PixelLock::Read);
        ASSERT_NE(nullptr, lock.data);
        for (int32_t y = 0; y < height; ++y) {
            const uint8_t* row = lock.data + size_t(y) * lock.bytesPerLine;
            uint8_t* out = pixels.data() + size_t(y) * width * 4;
            for (int32_t x = 0; x < width; ++x) {
                const uint8_t a = row[x * 4 + 3];
                for (int c = 0; c < 3; ++c)
                    out[x * 4 + c] = a ? uint8_t(std::min(255, (row[x * 4 + c] * 255 + a / 2) / a)) : 0;
                out[x * 4 + 3] = a;
            }
        }
    }
    quorvex::test::TempDir dir;
    const base::DataBuffer png = SurfaceDecoderPNG::encodeToBuffer(pixels.data(), width, height, SurfaceDecoderPNG::kStraightRGBA, size_t(width) * 4);
    ASSERT_FALSE(png.empty());
    const std::string pngPath =
        dir.write("text.png", std::string(reinterpret_cast<const char*>(png.data()), png.size()));

    std::string layouts = "[";
    for (size_t i = 0; i < placed.size(); ++i) layouts += (i ? "," : "") + describe(placed[i]);
    layouts += "]";
    dir.write("layouts.json", layouts);

    std::ifstream script(quorvex::test::sourcePath("tests/peers/text_layout_oracle.py"));
    ASSERT_TRUE(script.good());
    std::stringstream source;
    source << script.rdbuf();
    const quorvex::test::CommandResult result = quorvex::test::runPython(source.str(), layouts, {pngPath});
    EXPECT_EQ(0, result.exitCode) << result.output << "\nlayouts: " << layouts;
    EXPECT_NE(std::string::npos, result.output.find("agree")) << result.output;

    // Sanity of the cases themselves: the Korean paragraph really was cut.
    ASSERT_EQ(3u, placed[1].layout.lines.size());
    EXPECT_EQ(TextLayoutRun::Ellipsis, placed[1].layout.lines[2].runs.back().kind);
    EXPECT_GT(placed[0].layout.lines.size(), 1u);
}

}  // namespace
}  // namespace velmar
}  // namespace application
}  // namespace quorvex
