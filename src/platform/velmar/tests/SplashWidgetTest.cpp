// The splash: its place in the screen's overlay slot, and, end to end, the
// running UI application showing its built-in pictures in the X view over
// the dark background until a visible root is drawn.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AppConfiguration.h"
#include "FunctionEvent.h"
#include "Image.h"
#include "ReadyServices.h"
#include "RuntimeFolder.h"
#include "Screen.h"
#include "SplashWidget.h"
#include "TempDir.h"
#include "TestPaths.h"
#include "VelmarApplication.h"
#include "VelmarConfiguration.h"
#include "Widget.h"
#include "XScreenReader.h"

namespace quorvex {
namespace application {
namespace velmar {
namespace {

class SplashWidgetTest : public ::testing::Test {
protected:
    void TearDown() override {
        SplashWidget::show(nullptr, false);
        VelmarConfiguration::values.splashScreen = true;
    }
    Screen screen{1280, 720, Rect{0, 0, 1280, 720}};
};

TEST_F(SplashWidgetTest, OneSplashAtATimeInTheOverlaySlotWhichAnotherOverlayKeeps) {
    SplashWidget::show(&screen, true);
    const std::shared_ptr<SplashWidget> first = SplashWidget::current();
    ASSERT_NE(nullptr, first);
    SplashWidget::show(&screen, true);  // the first is hidden before the second is built
    const std::shared_ptr<SplashWidget> second = SplashWidget::current();
    ASSERT_NE(first, second);
    EXPECT_EQ(std::static_pointer_cast<Widget>(second), screen.overlay());

    first->hide();  // no longer in the slot: nothing to take out
    EXPECT_EQ(std::static_pointer_cast<Widget>(second), screen.overlay());
    const std::shared_ptr<Widget> console = Widget::create();
    screen.setOverlay(console);
    second->close();  // another overlay took the slot: it stays
    EXPECT_EQ(console, screen.overlay());
    SplashWidget::show(&screen, false);
    EXPECT_EQ(nullptr, SplashWidget::current());
    EXPECT_EQ(console, screen.overlay());

    // Switched off by the option: nothing is built, an existing splash
    // still goes.
    SplashWidget::show(&screen, true);
    ASSERT_NE(nullptr, SplashWidget::current());
    VelmarConfiguration::values.splashScreen = false;
    SplashWidget::show(&screen, true);
    EXPECT_NE(nullptr, SplashWidget::current()) << "nothing new built, the shown one kept";
    SplashWidget::show(&screen, false);
    EXPECT_EQ(nullptr, SplashWidget::current());
    EXPECT_EQ(nullptr, screen.overlay());
    SplashWidget::show(&screen, true);
    EXPECT_EQ(nullptr, SplashWidget::current());
}

// Debug rectangles asked for while the splash holds the slot take it in a
// layer of their own: the splash going away leaves them on the screen.
TEST_F(SplashWidgetTest, DebugRectanglesOverTheSplashOutliveIt) {
    SplashWidget::show(&screen, true);
    const std::shared_ptr<SplashWidget> splash = SplashWidget::current();
    ASSERT_NE(nullptr, splash);
    const std::shared_ptr<Widget> first = screen.addOverlay(Rect{1, 2, 30, 40}, Color{});
    ASSERT_NE(nullptr, first);
    EXPECT_NE(std::static_pointer_cast<Widget>(splash), first->getParent());
    SplashWidget::show(&screen, false);
    const std::shared_ptr<Widget> second = screen.addOverlay(Rect{5, 6, 7, 8}, Color{});
    ASSERT_NE(nullptr, screen.overlay());
    EXPECT_EQ(screen.overlay(), first->getParent());
    EXPECT_EQ(screen.overlay(), second->getParent());
    EXPECT_EQ(2u, screen.overlay()->children().size());
}

TEST_F(SplashWidgetTest, OnAnotherScreenSizeTheSplashCoversItWhileItsPicturesKeepTheirPlaces) {
    Screen large(1920, 1080, Rect{0, 0, 1920, 1080});
    SplashWidget::show(&large, true);
    const std::shared_ptr<SplashWidget> splash = SplashWidget::current();
    ASSERT_NE(nullptr, splash);
    EXPECT_EQ((Rect{0, 0, 1920, 1080}), splash->getRenderRect());
    EXPECT_TRUE(splash->flags() & Widget::FlagOpaque);
    ASSERT_EQ(1u, splash->children().size());
    const std::shared_ptr<Widget> background = splash->children()[0];
    EXPECT_EQ("SplashWidget::Background", background->name());
    EXPECT_EQ((Rect{0, 0, 1280, 720}), background->getRenderRect());

    struct Part {
        const char* name;
        Rect rect;
        const char* picture;
    } parts[] = {
        {"SplashWidget::Background::Image", {0, 320, 1280, 353}, "/img/Quorvex_Background_Splash.png"},
        {"SplashWidget::Logo", {440, 306, 400, 108}, "/img/Quorvex_Logo_Splash.png"},
        {"SplashWidget::Shadow", {380, 489, 521, 37}, "/img/Quorvex_Shadow_Splash.png"},
    };
    const std::vector<std::shared_ptr<Widget>> children = background->children();
    ASSERT_EQ(3u, children.size());
    for (size_t i = 0; i < children.size(); ++i) {
        EXPECT_EQ(parts[i].name, children[i]->name());
        EXPECT_EQ(parts[i].rect, children[i]->getRenderRect()) << parts[i].name;
        EXPECT_EQ(Widget::CacheOff, children[i]->cacheMode()) << parts[i].name;
        EXPECT_EQ("http://" + AppConfiguration::localControlHost + parts[i].picture,
                  children[i]->image(Image::Foreground)->getUrl());
    }
    SplashWidget::show(&large, false);
}

// What a viewer sees, from the pictures' own definition (tools/
// make_splash_pictures.py): the background band is lightest on its middle
// row, the shadow's centre takes 140/255 of what lies below it away.
TEST(SplashWidgetViewTest, TheRunningApplicationShowsThePicturesOverTheDarkBackgroundUntilARoot) {
    quorvex::test::TempDir folder;
    quorvex::test::useRuntimeFolder(folder.path(), "esn=SPLASH-0001\nsoftwareVersion=1\n");
    std::vector<std::string> words = {"velmar",
                                      "--screen-width",
                                      "1280",
                                      "--screen-height",
                                      "720",
                                      "--text-font-path",
                                      quorvex::test::testDataPath("fonts")};
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(&word[0]);
    ASSERT_TRUE(VelmarConfiguration::parse(int(argv.size()), argv.data(), VelmarConfiguration::getOptions()));

    // Connected before the application's thread opens its window (which
    // may set DISPLAY while a connection reads it).
    quorvex::test::XScreenReader reader;
    quorvex::test::RunningApplication running;
    quorvex::test::XScreenReader::Window window;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (window.id == 0 && std::chrono::steady_clock::now() < end) {
        window = reader.findWindow("Quorvex");
        if (window.id == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_NE(0u, window.id) << "the window opened";
    auto expectAt = [&](int x, int y, int r, int g, int b, const char* what) {
        const quorvex::test::XScreenReader::Pixel p =
            reader.pixelWhenNear(window.x + x, window.y + y, r, g, b, 3, 10000);
        EXPECT_NEAR(r, p.r, 3) << what;
        EXPECT_NEAR(g, p.g, 3) << what;
        EXPECT_NEAR(b, p.b, 3) << what;
    };
    struct Probe {
        int x;
        int y;
        int r;
        int g;
        int b;
        const char* what;
    } splash[] = {
        {640, 100, 5, 5, 5, "the dark background above the band"},
        {640, 700, 5, 5, 5, "the band's last row is the background's own colour"},
        {100, 496, 18, 40, 72, "the band's middle row"},
        {494, 360, 64, 200, 210, "the logo's disc"},
        {537, 360, 236, 242, 248, "the logo's ring"},
        {690, 360, 64, 200, 210, "the logo's middle bar"},
        {640, 507, 8, 18, 32, "the middle of the shadow over the band"},
    };
    for (const Probe& p : splash) expectAt(p.x, p.y, p.r, p.g, p.b, p.what);

    std::shared_ptr<Screen> screen = running->screen();
    ASSERT_NE(nullptr, screen);
    EXPECT_TRUE(screen->splashShown());
    auto root = Widget::create();
    root->setRect(0, 0, 1280, 720);
    root->setBackgroundColor(Color{255, 0, 0, 255});
    screen->setRoot(root);
    for (const Probe& p : splash) expectAt(p.x, p.y, 255, 0, 0, "a visible root covers the splash");
    EXPECT_FALSE(screen->splashShown());
    EXPECT_EQ(nullptr, SplashWidget::current());

    screen.reset();
    root.reset();
    EXPECT_EQ(0, running.stop());
}

}  // namespace
}  // namespace velmar
}  // namespace application
}  // namespace quorvex
