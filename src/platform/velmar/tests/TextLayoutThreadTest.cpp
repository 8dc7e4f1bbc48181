// Layout on one thread while another draws laid-out text: the font caches
// and FreeType behind them are shared by both (checked under TSan).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Font.h"
#include "Style.h"
#include "Surface.h"
#include "TextFonts.h"
#include "TextLayout.h"
#include "VelmarFreetype.h"

namespace quorvex {
namespace application {
namespace velmar {
namespace {

constexpr int32_t kAnyExtent = TextLayout::kUnbounded;

TEST(TextLayoutThreadTest, LayoutWhileAnotherThreadDraws) {
    auto latin = test::textStyle(18);
    latin->wrap = true;
    latin->richText = true;
    auto korean = test::textStyle(20, "TextKorean");
    korean->wrap = true;
    korean->maxLines = 2;
    korean->truncation.position = Style::Truncation::Right;
    // What the drawing thread draws: made first, as a widget makes its
    // layout before the frame that draws it.
    const TextLayout shown = TextLayout::parseRichText("한국어 문단을 그리는 동안 다른 글을 배치합니다",
                                                       Rect{0, 0, 200, kAnyExtent}, korean, 0);
    auto surface = std::make_shared<Surface>(220, 80);

    std::atomic<bool> stop{false};
    std::atomic<int> drawn{0};
    std::thread animation([&] {
        while (!stop.load()) {
            for (const TextLayoutLine& line : shown.lines)
                for (const TextLayoutRun& run : line.runs) {
                    Font* font = run.style->getFont();
                    if (font && font->face) font->face->drawText(surface, run.text, run.rect, run.style);
                }
            ++drawn;
        }
    });
    int laidOut = 0;
    for (int i = 0; i < 60 || drawn.load() < 3; ++i) {
        const std::string markup = "<b>bold " + std::to_string(i) + "</b> <span size=\"" +
                                   std::to_string(14 + i % 9) + "\">sized</span> and <i>italic</i> words";
        const TextLayout layout = TextLayout::parseRichText(markup.c_str(), Rect{0, 0, 150, kAnyExtent}, latin, 0);
        const TextLayout paragraph = TextLayout::parseRichText(
            ("줄 " + std::to_string(i) + " 바꿈과 말줄임표 시험 문장입니다").c_str(), Rect{0, 0, 120, kAnyExtent},
            korean, 0);
        laidOut += !layout.lines.empty() && !paragraph.lines.empty();
    }
    stop = true;
    animation.join();
    EXPECT_GE(laidOut, 60);
    EXPECT_GE(drawn.load(), 3);
    Surface::PixelLock lock(surface, Surface::PixelLock::Read);
    bool inked = false;
    for (size_t i = 3; i < size_t(220 * 80 * 4) && !inked; i += 4) inked = lock.data[i] != 0;
    EXPECT_TRUE(inked);
}

}  // namespace
}  // namespace velmar
}  // namespace application
}  // namespace quorvex
