// The animation thread holds the GL context: events handed to it run
// there, render requests collapse into one start event per UI pass, and
// restarts and shutdown leave no thread and no waiter behind.
#include "AnimatedDouble.h"
#include "Animation.h"
#include "AnimationTask.h"
#include "ProcessRunner.h"
#include "ProcessThreads.h"
#include "SurfaceDecoderPNG.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>
#include <vector>

#include "FunctionEvent.h"
#include "GraphicsEngine.h"
#include "OpenGLContext.h"
#include "Screen.h"
#include "TempDir.h"
#include "XScreenReader.h"

namespace quorvex {
namespace application {
namespace velmar {
namespace {

using test::FunctionEvent;

using quorvex::test::threadCount;

// On the animation thread: until a restart or shutdown has asked it to
// quit, however slowly the thread that asks comes to it.
void waitForQuit() {
    auto* self = static_cast<AnimationThread*>(base::Thread::CurrentThread());
    while (!(self->flags() & AnimationThread::Quit))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

template <typename Predicate>
bool eventually(Predicate predicate) {
    for (int i = 0; i < 500; ++i) {
        if (predicate()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return predicate();
}

class AnimationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A first thread makes the race detector start its own helper.
        std::thread([] {}).join();
        threadsBefore = threadCount();
        screen = std::make_shared<Screen>(1280, 720, Rect{0, 0, 1280, 720});
        screen->update(screen->getRect());  // the first frame opens the window
        Animation::setHost(screen, [this](std::shared_ptr<VelmarEvent> event) {
            std::lock_guard<std::mutex> lock(mutex);
            uiEvents.push_back(std::move(event));
        });
        Animation::startThread();
    }
    void TearDown() override {
        Animation::shutdown();
        screen.reset();
        EXPECT_TRUE(eventually([&] { return threadCount() <= threadsBefore; }));
    }
    // Runs what was posted to the UI loop, as the UI thread would.
    int runUiEvents() {
        std::vector<std::shared_ptr<VelmarEvent>> events;
        {
            std::lock_guard<std::mutex> lock(mutex);
            events.swap(uiEvents);
        }
        for (auto& event : events) event->run();
        return static_cast<int>(events.size());
    }
    // Runs body on the animation thread and waits for it.
    void onAnimationThread(std::function<void()> body) {
        std::atomic<bool> done{false};
        ASSERT_TRUE(Animation::postEvent(std::make_shared<FunctionEvent>([&] {
            body();
            done = true;
        })));
        ASSERT_TRUE(eventually([&] { return done.load(); }));
    }

    int threadsBefore = 0;
    std::shared_ptr<Screen> screen;
    std::mutex mutex;
    std::vector<std::shared_ptr<VelmarEvent>> uiEvents;
};

TEST_F(AnimationTest, EventsRunOnTheThreadThatHoldsTheContextAndDrawThere) {
    const auto testThread = std::this_thread::get_id();
    std::thread::id ranOn;
    bool current = false;
    onAnimationThread([&] {
        ranOn = std::this_thread::get_id();
        current = screen->getGLContext(false) && screen->getGLContext(false)->isCurrent();
        EXPECT_TRUE(Animation::isAnimationThread());
        bool nested = false;
        Animation::sendEvent(std::make_shared<FunctionEvent>([&] { nested = true; }));
        EXPECT_TRUE(nested);  // sendEvent on the animation thread runs at once
    });
    EXPECT_NE(testThread, ranOn);
    EXPECT_TRUE(current);
    EXPECT_FALSE(screen->getGLContext(false)->isCurrent());  // never on this thread

    onAnimationThread([&] {
        GraphicsEngine engine(screen->getGLContext(false), screen->getRect());
        engine.setBlend(false);
        engine.fill(Rect{0, 0, 1280, 720}, Color{0, 0, 0, 255});
        engine.fill(Rect{0, 0, 100, 100}, Color{255, 0, 0, 255});
        engine.fill(Rect{100, 0, 100, 100}, Color{0, 0, 255, 255});
        engine.flip();
    });
    quorvex::test::XScreenReader reader;
    const auto window = reader.findWindow("Quorvex");
    EXPECT_TRUE(window.mapped);
    EXPECT_EQ(1280, window.width);
    EXPECT_EQ(720, window.height);
    const auto red = reader.pixelWhenNear(50, 50, 255, 0, 0, 0);
    const auto blue = reader.pixelWhenNear(150, 50, 0, 0, 255, 0);
    EXPECT_EQ(255, red.r);
    EXPECT_EQ(0, red.b);
    EXPECT_EQ(0, blue.r);
    EXPECT_EQ(255, blue.b);
}

TEST_F(AnimationTest, BurstOfUpdatesPostsOneStartEventAndRendersOnce) {
    ASSERT_TRUE(eventually([&] { return screen->frames() == 1; }));  // the first frame
    runUiEvents();
    for (int i = 0; i < 100; ++i) screen->update(Rect{i, 0, 10, 10});
    EXPECT_EQ(1, runUiEvents());
    EXPECT_TRUE(eventually([&] { return screen->frames() == 2; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(2u, screen->frames());  // idle: no frame without an update
    EXPECT_EQ(0, runUiEvents());
    // A start event that runs after the thread took it at the top of a
    // frame does nothing.
    screen->update(Rect{0, 0, 1, 1});
    std::shared_ptr<VelmarEvent> stale;
    {
        std::lock_guard<std::mutex> lock(mutex);
        ASSERT_EQ(1u, uiEvents.size());
        stale = uiEvents.front();
        uiEvents.clear();
    }
    onAnimationThread([] {});                                        // a frame top drops the pending event...
    ASSERT_TRUE(eventually([&] { return screen->frames() == 3; }));  // ...and renders the update
    const unsigned frames = screen->frames();
    stale->run();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(frames, screen->frames());
}

TEST_F(AnimationTest, FramesThatStepArePacedFromTheirStartAndIdleOtherwise) {
    // 5 frames a second: a 200 ms interval, far above any scheduling noise.
    // A linear animation 0 -> 800 over 800 ms sets the time since its start:
    // each value set is the start of the frame that stepped it.
    Animation::setFPS(5);
    auto object = std::make_shared<quorvex::test::AnimatedDouble>();
    std::mutex stepsMutex;
    std::vector<float> starts;
    const int kSlowStep = 2;  // takes longer than the interval
    object->onSet = [&](int, float value) {
        if (!Animation::isAnimationThread()) return;
        size_t step;
        {
            std::lock_guard<std::mutex> lock(stepsMutex);
            starts.push_back(value);
            step = starts.size() - 1;
        }
        if (int(step) == kSlowStep) std::this_thread::sleep_for(std::chrono::milliseconds(250));
    };
    ASSERT_TRUE(eventually([&] { return screen->frames() >= 1; }));  // the window is open
    Animation::start(object, 0x400, 0.0f, {{NAN, 800.0f, 800, 0.0f, Animation::Linear}}, false);
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> lock(stepsMutex);
        return starts.size() >= 5;
    })) << ::testing::PrintToString(starts);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::lock_guard<std::mutex> lock(stepsMutex);
    // Four frames step the task; the fifth finishes it (its end value) and
    // steps nothing, and no frame follows.
    ASSERT_EQ(5u, starts.size());
    EXPECT_EQ(800.0f, starts[4]);
    for (size_t i = 1; i < 4; ++i) {
        const float gap = starts[i] - starts[i - 1];
        if (int(i) - 1 == kSlowStep)
            EXPECT_LT(gap, 400.0f) << "after the slow frame: 1 ms, not a whole interval";
        else
            EXPECT_GE(gap, 199.0f) << "frame " << i;
    }
    EXPECT_FALSE(Animation::animationsActive());
    Animation::setFPS(60);
}

TEST_F(AnimationTest, RestartReleasesQueuedEventsAndShutdownRefusesNewOnes) {
    std::atomic<bool> blockerRunning{false};
    std::atomic<bool> release{false};
    ASSERT_TRUE(Animation::postEvent(std::make_shared<FunctionEvent>([&] {
        blockerRunning = true;
        while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        waitForQuit();
    })));
    ASSERT_TRUE(eventually([&] { return blockerRunning.load(); }));
    std::atomic<int> ran{0};
    std::atomic<int> released{0};
    for (int i = 0; i < 3; ++i)
        Animation::postEvent(std::make_shared<FunctionEvent>([&] { ++ran; }, [&] { ++released; }));
    std::thread restarter([] { Animation::restart(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    release = true;
    restarter.join();
    // Queued behind the quit: released, never run; their waiters are freed.
    EXPECT_EQ(0, ran.load());
    EXPECT_EQ(3, released.load());
    EXPECT_TRUE(Animation::running());
    bool after = false;
    onAnimationThread([&] { after = screen->getGLContext(false)->isCurrent(); });
    EXPECT_TRUE(after);

    Animation::shutdown();
    EXPECT_FALSE(Animation::running());
    std::atomic<int> releasedLate{0};
    EXPECT_FALSE(Animation::sendEvent(std::make_shared<FunctionEvent>([] {}, [&] { ++releasedLate; })));
    EXPECT_EQ(1, releasedLate.load());
    runUiEvents();
    screen->update(Rect{0, 0, 10, 10});  // no thread: nothing posted
    EXPECT_EQ(0, runUiEvents());
}

TEST_F(AnimationTest, TasksRunThereAndTheirWaitersAreAlwaysFreed) {
    // A screenshot: taken and encoded on the animation thread, decoded by
    // an independent reader.
    std::thread::id ranOn;
    screen->setSplashShown(true);  // the dark picture a viewer sees first
    const base::DataBuffer png = AnimationTask::runOnAnimationThread(
        [&] {
            ranOn = std::this_thread::get_id();
            const std::vector<uint8_t> pixels = screen->grabPixels();
            const int32_t width = screen->getRect().width;
            return SurfaceDecoderPNG::encodeToBuffer(pixels.data(), width, screen->getRect().height,
                                                     SurfaceDecoderPNG::kStraightRGBA, size_t(width) * 4);
        },
        30000);  // the first frame opens the window: slow under a race detector
    EXPECT_NE(std::this_thread::get_id(), ranOn);
    ASSERT_FALSE(png.empty());
    const auto decoded =
        quorvex::test::runPython(R"(
import io, sys
from PIL import Image
image = Image.open(io.BytesIO(sys.stdin.buffer.read()))
image.load()
print(image.width, image.height, *image.convert('RGBA').getpixel((640, 360)))
)",
                                 std::string(reinterpret_cast<const char*>(png.data()), png.size()));
    EXPECT_EQ("1280 720 5 5 5 255\n", decoded.output);  // the dark background

    // Released unrun by a restart: the waiter wakes at once, not at its time-out.
    std::atomic<bool> release{false};
    std::atomic<bool> blocking{false};
    Animation::postEvent(std::make_shared<FunctionEvent>([&] {
        blocking = true;
        while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        waitForQuit();
    }));
    ASSERT_TRUE(eventually([&] { return blocking.load(); }));  // the task queues behind it
    std::atomic<bool> taskRan{false};
    const auto start = std::chrono::steady_clock::now();
    std::thread waiter([&] {
        const base::DataBuffer bytes = AnimationTask::runOnAnimationThread(
            [&] {
                taskRan = true;
                return base::DataBuffer(std::string("x"));
            },
            60000);
        EXPECT_TRUE(bytes.empty());
    });
    // The task queues behind the blocker.
    EXPECT_TRUE(eventually([&] { return Animation::queuedEvents() == 1; }));
    std::thread restarter([] { Animation::restart(); });
    // Mostly while the restart waits for the blocker; released before it
    // began, the blocker waits for the quit all the same.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    release = true;
    restarter.join();
    waiter.join();
    EXPECT_FALSE(taskRan.load());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));

    // No thread: nothing to wait for.
    Animation::shutdown();
    EXPECT_TRUE(AnimationTask::runOnAnimationThread([] { return base::DataBuffer(std::string("x")); }, 60000)
                    .empty());
}

}  // namespace
}  // namespace velmar
}  // namespace application
}  // namespace quorvex
