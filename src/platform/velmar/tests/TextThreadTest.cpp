#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Font.h"
#include "FontManager.h"
#include "FontTestSupport.h"
#include "FreetypeCache.h"
#include "LogRecorder.h"
#include "Style.h"
#include "Surface.h"
#include "VelmarFreetype.h"

namespace quorvex {
namespace application {
namespace velmar {
namespace {

using namespace fonttest;

// Fonts are fetched, measured and drawn from the UI thread, the animation
// thread and decoder threads at once; results must not depend on who else
// is at work, even while tight caches evict under them.
TEST(TextThreadTest, ThreadsGetFontsMeasureAndDrawAtOnce) {
    loadFontFixture();
    ftcache::setCacheLimits(3, 20000);
    const char* families[] = {"Arial_for_Quorvex", "Korean", "SynthSerif", "Mono", "Helvetica"};
    const std::string text = "Threads \xED\x95\x9C\xEA\xB8\x80 draw AVATAR";

    // What one thread alone measures.
    std::vector<int32_t> expected;
    for (const char* family : families)
        for (uint32_t size : {18u, 27u}) {
            auto style = std::make_shared<Style>();
            style->setFamily(family);
            style->setSize(size);
            int32_t advance = 0;
            Font::getStringRect(style->getFont(), text, style, &advance);
            expected.push_back(advance);
        }
    Style::clearDefaultStyle();

    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            auto canvas = std::make_shared<Surface>(200, 40);
            for (int round = 0; round < 30; ++round) {
                const size_t index = size_t(t + round) % expected.size();
                auto style = std::make_shared<Style>(*Style::defaultStyle());
                style->setFamily(families[index / 2]);
                style->setSize(index % 2 ? 27 : 18);
                int32_t advance = 0;
                Font::getStringRect(style->getFont(), text, style, &advance);
                if (advance != expected[index]) ++mismatches;
                EXPECT_GT(Font::getHeight(style->getFont(), style), 0);
                if (style->getFont()->face)
                    style->getFont()->face->drawText(canvas, text, Rect{0, 0, 200, 40}, style);
                if (round % 10 == t) {
                    FontManager::dump();
                    ftcache::dumpCaches();
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(mismatches.load(), 0);
    releaseTextEngine();
    ftcache::setCacheLimits(10, 524288);
    EXPECT_EQ(ftcache::library(), nullptr);
}

}  // namespace
}  // namespace velmar
}  // namespace application
}  // namespace quorvex
