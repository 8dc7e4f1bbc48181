// Widget trees drawn by the screen's render pass on a real X server with
// Mesa's GL; pixels read back from the server as a viewer sees them.
// Expected colours come from premultiplied blending: a colour (c, a) over
// d gives c * a / 255 + d * (1 - a / 255).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "SceneHarness.h"

#include "Animation.h"
#include "AnimationTask.h"
#include "AppConfiguration.h"
#include "DebugFlags.h"
#include "FontManager.h"
#include "GraphicsEngine.h"
#include "Instrumentation.h"
#include "LogRecorder.h"
#include "OpenGLContext.h"
#include "RecordingInstrumentationListener.h"
#include "Screen.h"
#include "ScreenIdleTimer.h"
#include "SplashWidget.h"
#include "Surface.h"
#include "TestPaths.h"
#include "TraceArea.h"
#include "WaitFor.h"
#include "Widget.h"
#include "WidgetText.h"
#include "XScreenReader.h"

namespace quorvex {
namespace application {
namespace velmar {
namespace {

using quorvex::test::XScreenReader;

const Color kRed{255, 0, 0, 255};
const Color kGreen{0, 255, 0, 255};
const Color kBlue{0, 0, 255, 255};
const Color kWhite{255, 255, 255, 255};

class RenderTest : public ::testing::Test {
protected:
    void open(int32_t width, int32_t height) {
        screen = std::make_shared<Screen>(width, height, Rect{0, 0, 1280, 720});
        Widget::setScreenRect(screen->getRect());
        Widget::setScreenUpdate([this](const Rect& area, const std::shared_ptr<Widget>& widget) {
            screen->update(area, widget);
        });
    }
    void TearDown() override {
        Widget::setScreenUpdate(nullptr);
        if (screen) screen->releaseWidgets();
        screen.reset();
    }

    // A full-screen root of that colour, installed.
    std::shared_ptr<Widget> root(const Color& color) {
        auto widget = Widget::create();
        widget->setRect(0, 0, 1280, 720);
        widget->setBackgroundColor(color);
        screen->setRoot(widget);
        return widget;
    }
    static std::shared_ptr<Widget> box(const std::shared_ptr<Widget>& parent, const Rect& rect,
                                       const Color& color) {
        auto widget = Widget::create();
        widget->setRect(rect.x, rect.y, rect.width, rect.height);
        if (color.a) widget->setBackgroundColor(color);
        parent->addChild(widget);
        return widget;
    }

    // Logical coordinates, scaled to the window's pixels.
    void expectAt(int x, int y, int r, int g, int b, const char* what, int tolerance = 2) {
        if (!reader) reader = std::make_unique<XScreenReader>();
        const XScreenReader::Window window = reader->findWindow("Quorvex");
        const int px = window.x + int(x * float(screen->width()) / 1280.0f);
        const int py = window.y + int(y * float(screen->height()) / 720.0f);
        const XScreenReader::Pixel p = reader->pixelWhenNear(px, py, r, g, b, tolerance);
        EXPECT_NEAR(r, p.r, tolerance) << what << " at " << x << "," << y;
        EXPECT_NEAR(g, p.g, tolerance) << what << " at " << x << "," << y;
        EXPECT_NEAR(b, p.b, tolerance) << what << " at " << x << "," << y;
    }

    // One expected colour at a logical point.
    struct Probe {
        int x;
        int y;
        int r;
        int g;
        int b;
        const char* what;
    };
    void expectAll(std::initializer_list<Probe> probes) {
        for (const Probe& p : probes) expectAt(p.x, p.y, p.r, p.g, p.b, p.what);
    }

    std::shared_ptr<Screen> screen;
    std::unique_ptr<XScreenReader> reader;
};

TEST_F(RenderTest, ColoursBlendPremultipliedAndOpacityGoesDirectOrThroughACache) {
    open(1280, 720);
    auto scene = root(kBlue);
    box(scene, Rect{0, 0, 100, 100}, kRed);
    box(scene, Rect{100, 0, 100, 100}, Color{255, 0, 0, 128});  // half red over blue
    auto direct = box(scene, Rect{200, 0, 100, 100}, kRed);
    direct->setOpacity(0.5f);  // nothing below it draws: no cache
    auto cached = box(scene, Rect{300, 0, 100, 100}, kRed);
    cached->setOpacity(0.5f);
    box(cached, Rect{0, 0, 50, 50}, kGreen);  // drawn at full strength into the cache
    screen->render();
    EXPECT_EQ(1u, screen->frames());

    expectAll({
        {50, 50, 255, 0, 0, "opaque red"},
        {150, 50, 128, 0, 127, "half red over blue"},
        {250, 50, 127, 0, 128, "direct at half opacity"},
        {375, 75, 127, 0, 128, "cached parent copied at half"},
        {325, 25, 0, 127, 128, "its child, under the same half"},
        {640, 400, 0, 0, 255, "root"},
    });
    EXPECT_EQ(nullptr, direct->cacheSurface());
    ASSERT_NE(nullptr, cached->cacheSurface());
    EXPECT_EQ(100, cached->cacheSurface()->getWidth());
}

TEST_F(RenderTest, ClippingDrawOrderScaleEraseAndOpaqueCaches) {
    open(1280, 720);
    auto scene = root(kBlue);

    // A clipping parent cuts its child at its own edge.
    auto clipper = box(scene, Rect{0, 0, 100, 100}, Color{});
    clipper->setClip(true);
    box(clipper, Rect{50, 50, 100, 100}, kGreen);

    // Stacking: drawOrder 1, 0, -1, 0 in child order draws -1, 0, 0, 1 (the
    // two 0s in child order).
    auto stack = box(scene, Rect{0, 200, 400, 100}, Color{});
    box(stack, Rect{0, 0, 100, 100}, kRed)->setDrawOrder(1);
    box(stack, Rect{100, 0, 100, 100}, kGreen)->setDrawOrder(0);
    box(stack, Rect{150, 0, 100, 100}, kBlue)->setDrawOrder(-1);
    box(stack, Rect{50, 0, 100, 100}, kWhite)->setDrawOrder(0);

    // Scale 2 about (50, 50): (500, 0, 100, 100) covers (450, -50) to (650, 150).
    auto scaled = box(scene, Rect{500, 0, 100, 100}, kRed);
    scaled->setTransformOrigin(50, 50);
    scaled->setScale(2.0f);

    // Erase makes the window transparent black there, whatever lies below.
    auto eraser = box(scene, Rect{800, 0, 100, 100}, Color{});
    eraser->setErase(true);

    // A cached opaque widget whose child lies outside it: the cache is
    // filled with opaque black before anything is drawn.
    auto opaque = box(scene, Rect{1000, 0, 100, 100}, kRed);
    opaque->setCacheMode(Widget::CacheOn);
    opaque->setClip(false);  // widgets clip by default
    box(opaque, Rect{150, 0, 50, 50}, kGreen);

    screen->render();
    expectAll({
        {75, 75, 0, 255, 0, "child inside the clip"},
        {125, 125, 0, 0, 255, "child outside the clip"},
        {75, 250, 255, 0, 0, "drawOrder 1 over 0"},
        {125, 250, 255, 255, 255, "the later 0 over the earlier"},
        {175, 250, 0, 255, 0, "0 over -1"},
        {225, 250, 0, 0, 255, "-1 alone"},
        {455, 5, 255, 0, 0, "scaled, left edge"},
        {645, 145, 255, 0, 0, "scaled, far corner"},
        {445, 100, 0, 0, 255, "left of the scaled widget"},
        {655, 100, 0, 0, 255, "right of the scaled widget"},
        {850, 50, 0, 0, 0, "erased"},
        {1050, 50, 255, 0, 0, "opaque cache"},
        {1125, 50, 0, 0, 0, "its cache outside what it draws"},
        {1175, 25, 0, 255, 0, "its child"},
    });
    ASSERT_NE(nullptr, scaled->cacheSurface());
    EXPECT_EQ(100, scaled->cacheSurface()->getWidth());  // half its bounding size
    ASSERT_NE(nullptr, opaque->cacheSurface());
    EXPECT_FALSE(opaque->cacheSurface()->hasAlpha());
    EXPECT_EQ(200, opaque->cacheSurface()->getWidth()) << opaque->getBoundingRect().toString();
}

TEST_F(RenderTest, AnEmptyDirtyAreaMakesNoGLCallAndTheScaledScreenMatchesTheGrab) {
    open(1920, 1080);
    // Nothing dirty, or dirt only outside the screen or of no area: passes
    // that draw nothing never even make the GL context.
    screen->render();
    screen->update(Rect{2000, 2000, 10, 10});
    screen->render();
    screen->update(Rect{10, 10, 0, 5});
    screen->render();
    EXPECT_EQ(3, screen->renderCount());
    EXPECT_EQ(0u, screen->frames());
    EXPECT_EQ(nullptr, screen->getGLContext(false));

    auto scene = root(kRed);
    box(scene, Rect{100, 100, 100, 100}, kBlue);
    screen->render();
    EXPECT_EQ(1u, screen->frames());
    expectAll({
        {150, 150, 0, 0, 255, "child at x1.5"},
        {98, 150, 255, 0, 0, "left of the child at x1.5"},
        {202, 150, 255, 0, 0, "right of the child at x1.5"},
    });
    screen->render();  // nothing changed
    EXPECT_EQ(1u, screen->frames());

    // The grab has the logical size and the same picture.
    std::shared_ptr<Surface> grabbed = screen->grab();
    ASSERT_NE(nullptr, grabbed);
    EXPECT_EQ(1280, grabbed->getWidth());
    EXPECT_EQ(720, grabbed->getHeight());
    const std::vector<uint8_t> pixels = screen->grabPixels();
    ASSERT_EQ(size_t(1280 * 720 * 4), pixels.size());
    auto at = [&](int x, int y) { return pixels.data() + (size_t(y) * 1280 + x) * 4; };
    EXPECT_EQ(0, at(150, 150)[0]);
    EXPECT_EQ(255, at(150, 150)[2]);
    EXPECT_EQ(255, at(50, 50)[0]);
    EXPECT_EQ(255, at(99, 150)[0]);
    EXPECT_EQ(255, at(100, 150)[2]);
}

// Making the context opens the window and sets the driver up, which takes
// long; the UI thread's updates (and pixel locks) take the screen mutex
// meanwhile and must not wait for it.
TEST_F(RenderTest, TheScreenMutexIsFreeWhileTheContextIsMade) {
    open(1280, 720);
    using Clock = std::chrono::steady_clock;
    std::atomic<bool> made{false};
    Clock::duration making{};
    std::thread maker([&] {
        const auto begin = Clock::now();
        screen->getGLContext(true);
        making = Clock::now() - begin;
        made = true;
        screen->setCurrent(false);
    });
    Clock::duration longest{};
    while (!made) {
        const auto begin = Clock::now();
        screen->update(Rect{0, 0, 10, 10});
        longest = std::max(longest, Clock::now() - begin);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    maker.join();
    ASSERT_NE(nullptr, screen->getGLContext(false));
    const auto ms = [](Clock::duration d) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    };
    EXPECT_LT(ms(longest), ms(making) / 2) << "making the context took " << ms(making) << " ms";
}

TEST_F(RenderTest, GrabsOffTheGLThreadRunOnTheAnimationThreadAndNeverBlockForever) {
    open(1280, 720);
    auto scene = root(kRed);
    auto child = box(scene, Rect{0, 0, 10, 10}, kBlue);
    // No animation thread and no context here: the grab gives none at once
    // instead of ending the process.
    EXPECT_EQ(nullptr, screen->grab());
    EXPECT_EQ(nullptr, child->grab());

    Animation::setHost(screen, [](std::shared_ptr<VelmarEvent>) {});
    screen->update(screen->getRect());
    Animation::startThread();
    std::shared_ptr<Surface> whole;
    std::shared_ptr<Surface> part;
    std::thread script([&] {
        whole = screen->grab();
        part = child->grab();
    });
    script.join();
    ASSERT_NE(nullptr, whole);
    EXPECT_EQ(1280, whole->getWidth());
    ASSERT_NE(nullptr, part);
    EXPECT_EQ(10, part->getWidth());
    EXPECT_EQ(10, part->getHeight());
    Animation::shutdown();
}

TEST_F(RenderTest, TheSplashShowsUntilAVisibleRootIsDrawn) {
    open(1280, 720);
    screen->setSplashShown(true);
    ASSERT_NE(nullptr, SplashWidget::current());
    EXPECT_EQ(screen->overlay(), std::static_pointer_cast<Widget>(SplashWidget::current()));
    screen->render();
    expectAt(640, 360, 5, 5, 5, "splash", 0);

    auto scene = Widget::create();
    scene->setRect(0, 0, 1280, 720);
    scene->setBackgroundColor(kRed);
    scene->setVisible(false);
    screen->setRoot(scene);
    screen->render();
    EXPECT_TRUE(screen->splashShown());  // an invisible root keeps it
    scene->setVisible(true);
    screen->render();  // draws the root and then hides the splash
    EXPECT_FALSE(screen->splashShown());
    EXPECT_EQ(nullptr, screen->overlay());
    screen->render();
    expectAt(640, 360, 255, 0, 0, "root");

    screen->setRoot(nullptr);  // no root: the splash again
    EXPECT_TRUE(screen->splashShown());
    screen->render();
    expectAt(640, 360, 5, 5, 5, "splash again", 0);
}

TEST_F(RenderTest, ResetDropsTheRootAndRedrawsTheWholeScreenWithTheSplash) {
    open(1280, 720);
    root(kRed);
    screen->render();
    screen->reset();
    EXPECT_EQ(nullptr, screen->root());
    EXPECT_TRUE(screen->splashShown());
    screen->render();
    expectAt(640, 360, 5, 5, 5, "splash after the reset", 0);
    const unsigned frames = screen->frames();
    screen->render();
    ASSERT_EQ(frames, screen->frames()) << "nothing dirty, nothing drawn";
    // Without a root to replace, the screen is still drawn afresh.
    screen->reset();
    screen->render();
    EXPECT_EQ(frames + 1, screen->frames());
}

TEST_F(RenderTest, EachPassIsMeasuredWithItsAreasAndAPassThatDrewARootMarksTheScreenBusy) {
    using zoklog::Instrumentation;
    // A collector of this test's own: passes of earlier tests are not in it.
    Instrumentation::shutdown();
    Instrumentation::resetAfterShutdown();
    auto listener = std::make_shared<quorvex::test::RecordingListener>();
    Instrumentation::addListener(listener);
    Instrumentation::start();
    quorvex::test::ScopedRecordingSink logs;
    DebugFlags::debugScreenIdle = true;
    Screen::stopIdleTimer();  // an idle period a former test left open
    open(1280, 720);

    screen->render();  // nothing to draw
    const bool busyWithoutARoot = ScreenIdleTimer::current() && ScreenIdleTimer::current()->active();
    auto scene = Widget::create();
    scene->setRect(0, 0, 1280, 720);
    scene->setBackgroundColor(kBlue);
    auto child = box(scene, Rect{100, 100, 50, 50}, kRed);
    screen->setRoot(scene);
    screen->render();
    ASSERT_NE(nullptr, ScreenIdleTimer::current());
    const bool busyAfterARoot = ScreenIdleTimer::current()->active();
    child->setBackgroundColor(kGreen);
    screen->render();
    screen->addOverlay(Rect{10, 20, 30, 40}, Color{});
    screen->render();  // only the overlay changed
    DebugFlags::debugScreenIdle = false;
    Screen::stopIdleTimer();  // as a new location does

    EXPECT_FALSE(busyWithoutARoot);
    EXPECT_TRUE(busyAfterARoot);
    ASSERT_TRUE(listener->waitFor(4));
    const std::vector<base::Variant> records = listener->records();
    const char* const expected[] = {
        "{}",
        R"({"dirtyRect":[0,0,1280,720],"root":true,"updateRect":[0,0,1280,720]})",
        R"({"dirtyRect":[100,100,50,50],"root":true,"updateRect":[0,0,1280,720]})",
        R"({"dirtyRect":[0,0,1280,720],"overlay":true,"updateRect":[0,0,1280,720]})",
    };
    ASSERT_EQ(4u, records.size());
    for (size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(records[i].toString());
        EXPECT_EQ("velmar.render", records[i][size_t(0)].toString());
        EXPECT_EQ("1", records[i][size_t(2)].toString()) << "a switched interval";
        EXPECT_EQ(expected[i], records[i][size_t(4)].toString());
        EXPECT_NE(std::string::npos, records[i][size_t(7)]["pre"].toString().find("[[")) << "marked pre";
    }
    int reports = 0;
    for (const std::string& text : logs->texts(TRACE_VELMAR_GRAPHICS))
        reports += text.rfind("SCREEN_IDLE: ", 0) == 0;
    EXPECT_EQ(1, reports);
    Instrumentation::shutdown();
    Instrumentation::removeListener(listener);
    Instrumentation::resetAfterShutdown();
}

// The blue run along a row of the window, in logical x: first and last.
std::pair<int, int> blueRun(XScreenReader& reader, const XScreenReader::Window& window, int y, float scale) {
    int first = -1;
    int last = -1;
    const std::vector<XScreenReader::Pixel> row =
        reader.row(window.x, window.y + int(y * scale), int(500 * scale));
    for (size_t x = 0; x < row.size(); ++x) {
        if (row[x].b > 200 && row[x].r < 50) {
            if (first < 0) first = int(x / scale);
            last = int(x / scale);
        }
    }
    return {first, last};
}

TEST_F(RenderTest, AnAnimatedChildMovesAcrossTheScaledWindowFrameByFrame) {
    open(1920, 1080);
    std::mutex mutex;
    std::vector<std::shared_ptr<VelmarEvent>> uiEvents;
    Animation::setHost(screen, [&](std::shared_ptr<VelmarEvent> event) {
        std::lock_guard<std::mutex> lock(mutex);
        uiEvents.push_back(std::move(event));
    });
    auto runUiEvents = [&] {
        std::vector<std::shared_ptr<VelmarEvent>> taken;
        {
            std::lock_guard<std::mutex> lock(mutex);
            taken.swap(uiEvents);
        }
        for (auto& event : taken) event->run();
    };
    screen->setSplashShown(true);
    Animation::startThread();
    // The first frame opens the window.
    ASSERT_TRUE(quorvex::test::waitFor([&] {
        runUiEvents();
        return screen->frames() != 0;
    })) << "no frame drawn";
    reader = std::make_unique<XScreenReader>();
    const XScreenReader::Window window = reader->findWindow("Quorvex");
    ASSERT_EQ(1920, window.width);
    const XScreenReader::Pixel dark = reader->pixelWhenNear(window.x + 960, window.y + 540, 5, 5, 5, 0);
    EXPECT_EQ(5, dark.r);  // the splash until a root is shown

    auto listener = std::make_shared<quorvex::test::RecordingWidgetListener>();
    auto child = Widget::create();
    child->addListener(listener);
    {
        base::ScopedMutex lock(Widget::mutex());
        auto scene = root(kRed);
        scene->addChild(child);
        child->setRect(0, 0, 100, 100);
        child->setBackgroundColor(kBlue);
        Animation::start(child, Widget::PropertyX, 0.0f, {{NAN, 300.0f, 1200, 0.0f, Animation::Linear}},
                         false);
    }
    // Captures while it moves, until its end has run: a whole square each
    // time, never to the left. A frame on the software rasteriser under a
    // sanitizer on a busy machine can take several hundred milliseconds, so
    // the move is long enough for a few of them and no window is fixed.
    int previous = -1;
    int moving = 0;
    const auto start = std::chrono::steady_clock::now();
    while (listener->finished().empty() &&
           std::chrono::steady_clock::now() - start < std::chrono::milliseconds(6000)) {
        runUiEvents();
        const auto run = blueRun(*reader, window, 50, 1.5f);
        if (run.first < 0) continue;  // the splash or a frame not yet shown
        EXPECT_GE(run.first, previous);
        EXPECT_NEAR(99, run.second - run.first, 2) << run.first;
        EXPECT_LE(run.second, 400);
        if (run.first > previous && run.first > 0 && run.first < 300) ++moving;
        previous = run.first;
    }
    EXPECT_GE(moving, 1);
    quorvex::test::waitFor([&] {
        runUiEvents();
        return !listener->finished().empty();
    });
    ASSERT_FALSE(listener->finished().empty());  // the end ran here, as on the UI thread
    EXPECT_EQ(300, child->x());
    expectAll({
        {350, 50, 0, 0, 255, "at its end"},
        {298, 50, 255, 0, 0, "left of it at its end"},
        {50, 50, 255, 0, 0, "where it started"},
    });
    EXPECT_FALSE(screen->splashShown());

    // The engine's view, scaled, matches the X view.
    std::vector<uint8_t> pixels;
    AnimationTask::runAndWait([&] { pixels = screen->grabPixels(); }, 30000);
    ASSERT_EQ(size_t(1280 * 720 * 4), pixels.size());
    for (const auto& point : {std::make_pair(350, 50), std::make_pair(50, 50), std::make_pair(640, 600)}) {
        const uint8_t* p = pixels.data() + (size_t(point.second) * 1280 + point.first) * 4;
        const XScreenReader::Pixel x =
            reader->pixel(window.x + int(point.first * 1.5f), window.y + int(point.second * 1.5f));
        EXPECT_NEAR(p[0], x.r, 2) << point.first;
        EXPECT_NEAR(p[2], x.b, 2) << point.first;
    }
    Animation::shutdown();
}

TEST_F(RenderTest, SettersAnimationsAndPurgesFromFourThreadsWhileTheAnimationThreadRenders) {
    open(1280, 720);
    // This thread stands in for the UI thread that runs what is posted.
    std::mutex mutex;
    std::vector<std::shared_ptr<VelmarEvent>> uiEvents;
    Animation::setHost(screen, [&](std::shared_ptr<VelmarEvent> event) {
        std::lock_guard<std::mutex> lock(mutex);
        uiEvents.push_back(std::move(event));
    });
    Widget::setAnimationStop(&Animation::stop);
    auto scene = root(kBlue);
    std::vector<std::shared_ptr<Widget>> boxes;
    for (int i = 0; i < 16; ++i) boxes.push_back(box(scene, Rect{i * 40, i * 20, 80, 80}, kRed));
    Animation::startThread();
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int n = 0; !stop.load(); ++n) {
                const std::shared_ptr<Widget>& widget = boxes[size_t((t * 4 + n) % 16)];
                switch (n % 6) {
                    case 0:
                        widget->setX(n % 600);
                        break;
                    case 1:
                        widget->setOpacity(float(n % 10) / 10.0f);
                        break;
                    case 2:
                        widget->setScale(n % 2 ? 1.0f : 1.5f);
                        break;
                    case 3: {
                        base::ScopedMutex lock(Widget::mutex());
                        Animation::start(widget, Widget::PropertyY, NAN,
                                         {{NAN, float(n % 500), 50, 0.0f, Animation::Linear}}, false);
                        break;
                    }
                    case 4:
                        scene->purgeAll(Widget::PurgeCaches);
                        break;
                    case 5:
                        screen->widgetsAt(n % 1280, n % 720);
                        break;
                }
                // At a script's pace, not a spin that starves the renderer.
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        });
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(400) ||
           (screen->frames() < 5 && std::chrono::steady_clock::now() - start < std::chrono::seconds(20))) {
        std::vector<std::shared_ptr<VelmarEvent>> taken;
        {
            std::lock_guard<std::mutex> lock(mutex);
            taken.swap(uiEvents);
        }
        for (auto& event : taken) event->run();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    stop = true;
    for (std::thread& thread : threads) thread.join();
    EXPECT_GE(screen->frames(), 5u);
    Animation::shutdown();
    Widget::setAnimationStop(nullptr);
}

// Stands in for the text subsystem: "text" is a 60x20 block at (5, 5) in
// the colour its last letter names (r, g or b).
TEST_F(RenderTest, TheFrameRateAndTheScreensLabelAreDrawnInWhiteAtTheTopLeft) {
    FontManager::load(quorvex::test::testDataPath("fonts"));  // "Arial_for_Quorvex" among them
    open(1280, 720);
    auto scene = root(kBlue);
    reader = std::make_unique<XScreenReader>();
    const XScreenReader::Window window = reader->findWindow("Quorvex");
    // White pixels of the top rows within [x, x + width) once the pass's
    // colour (at x 640, y 600) is on the window.
    auto labelIn = [&](int x, int width, const Color& shown, bool red) {
        reader->pixelWhenNear(window.x + 640, window.y + 600, shown.r, shown.g, shown.b, 3);
        int inked = 0;
        // Row 0 holds the debug outlines.
        for (int y = 1; y < 24; ++y)
            for (const XScreenReader::Pixel& p : reader->row(window.x + x, window.y + y, width))
                if (p.r > 200 && (red ? p.g < 60 && p.b < 60 : p.g > 200 && p.b > 200)) ++inked;
        return inked;
    };
    auto whiteIn = [&](int x, int width, const Color& shown) { return labelIn(x, width, shown, false); };
    struct Case {
        const char* what;
        bool fps;
        bool rectangles;
        Color root;
        Color shown;  // the root under the screen rectangle's tint
        bool left;    // white within the first 50 pixels
        bool middle;  // and within 110..170: only the long label reaches there
    } cases[] = {
        {"nothing asked", false, false, kBlue, kBlue, false, false},
        {"FPS:0", true, false, kGreen, kGreen, true, false},
        {"r:<count>:[0,0+1280x720]", false, true, kBlue, Color{100, 0, 155, 255}, true, true},
    };
    for (const Case& c : cases) {
        AppConfiguration::showFps = c.fps;
        DebugFlags::drawScreenRectangles = c.rectangles;
        scene->setBackgroundColor(c.root);
        screen->render();
        EXPECT_EQ(c.left, whiteIn(0, 50, c.shown) > 20) << c.what;
        EXPECT_EQ(c.middle, whiteIn(110, 60, c.shown) > 20) << c.what;
        EXPECT_EQ(0, whiteIn(400, 200, c.shown)) << c.what << ": nothing right of the text";
    }
    AppConfiguration::showFps = false;
    DebugFlags::drawScreenRectangles = false;

    // A widget's label is red, in its content rectangle: "w:Widget(...)".
    DebugFlags::drawWidgetRectangles = true;
    scene->setBackgroundColor(kGreen);
    screen->render();
    EXPECT_GT(labelIn(2, 100, kGreen, true), 20);
    EXPECT_EQ(0, labelIn(900, 200, kGreen, true));
    DebugFlags::drawWidgetRectangles = false;
}

class BlockStyle : public TextStyle {
public:
    std::string cacheKey() const override { return "block"; }
    bool wraps() const override { return false; }
};
class BlockLayout : public TextLayout {
public:
    explicit BlockLayout(char last) : m_last(last) { bounds = Rect{5, 5, 60, 20}; }
    void draw(GraphicsEngine& engine, const Rect& rect) const override {
        engine.fill(Rect{rect.x + 5, rect.y + 5, 60, 20}, m_last == 'r'   ? kRed
                                                          : m_last == 'g' ? kGreen
                                                                          : kBlue);
    }

private:
    char m_last;
};

TEST_F(RenderTest, WidgetsShareTextSurfacesOnlyForTheSameWholeText) {
    open(1280, 720);
    std::atomic<int> layouts{0};
    Widget::setTextLayouter(
        [&](const std::string& text, const std::shared_ptr<TextStyle>&, const Rect&, int32_t) {
            ++layouts;
            return std::make_shared<BlockLayout>(text.back());
        });
    auto style = std::make_shared<BlockStyle>();
    auto scene = root(kWhite);
    auto texts = [&](const Rect& rect, const std::string& first, const std::string& second) {
        std::vector<std::shared_ptr<Widget>> pair;
        for (const std::string& text : {first, second}) {
            auto widget = box(scene, rect, Color{});
            widget->setTextStyle(style);
            widget->setText(text);
            pair.push_back(widget);
        }
        return pair;
    };
    // The same text in the same style and place: one surface, laid out once.
    const auto same = texts(Rect{0, 0, 100, 50}, "short r", "short r");
    // Long texts alike in their first 100 bytes and more: each its own.
    const std::string prefix(150, 'x');
    const auto alike = texts(Rect{200, 0, 100, 50}, prefix + "r", prefix + "g");
    screen->render();
    ASSERT_NE(nullptr, same[0]->textSurface());
    EXPECT_EQ(same[0]->textSurface(), same[1]->textSurface());
    EXPECT_EQ(3, layouts.load());
    ASSERT_NE(nullptr, alike[0]->textSurface());
    EXPECT_NE(alike[0]->textSurface(), alike[1]->textSurface());
    EXPECT_EQ(3u, Widget::sharedTextSurfaces());
    expectAll({
        {30, 15, 255, 0, 0, "shared text"},
        {230, 15, 0, 255, 0, "the later long text on top"},
        {80, 40, 255, 255, 255, "outside the text"},
    });
    Widget::setTextLayouter(nullptr);
}

}  // namespace
}  // namespace velmar
}  // namespace application
}  // namespace quorvex
