// The animation engine's arithmetic and bookkeeping: the easing curves and
// the velocity curve against values worked out from their formulas, and
// start, retarget, replace, append, step and stop as an animated object
// sees them. The engine's own thread is held inside an event, so each step
// here runs at a chosen time on a clock of the test's own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "AnimatedDouble.h"
#include "Animation.h"
#include "WaitFor.h"

namespace quorvex {
namespace application {
namespace velmar {
namespace {

using quorvex::test::AnimatedDouble;
using Call = AnimatedDouble::Call;

constexpr int kX = 0x1;
constexpr int kY = 0x2;
constexpr int kOpacity = 0x400;

Animation::Task linearTask(int32_t curve, float begin, float change, int32_t duration) {
    Animation::Task task;
    task.curve = curve;
    task.begin = task.current = begin;
    task.change = change;
    task.end = begin + change;
    task.duration = duration;
    task.rounding = 2;
    return task;
}

TEST(AnimationCurveTest, EveryCurveAtStartQuarterHalfAndEnd) {
    // b = 10, change = 100, d = 1000 ms; values from the curves' formulas.
    struct Case {
        int32_t curve;
        float at[4];  // t = 0, 250, 500, 1000
    };
    const Case cases[] = {
        {Animation::Linear, {10, 35, 60, 110}},
        {Animation::EaseIn, {10, 16.25f, 35, 110}},
        {Animation::EaseInQuad, {10, 16.25f, 35, 110}},
        {Animation::EaseOut, {10, 53.75f, 85, 110}},
        {Animation::EaseOutQuad, {10, 53.75f, 85, 110}},
        {Animation::EaseInOut, {10, 22.5f, 60, 110}},
        {Animation::EaseInOutQuad, {10, 22.5f, 60, 110}},
        {Animation::EaseInBounce, {10, 12.734375f, 33.4375f, 110}},
        {Animation::EaseOutBounce, {10, 57.265625f, 86.5625f, 110}},
        {Animation::EaseInOutBounce, {10, 21.71875f, 60, 110}},
        {Animation::EaseInCubic, {10, 11.5625f, 22.5f, 110}},
        {Animation::EaseOutCubic, {10, 67.8125f, 97.5f, 110}},
        {Animation::EaseInOutCubic, {10, 16.25f, 60, 110}},
        {Animation::EaseInQuint, {10, 10.09765625f, 13.125f, 110}},
        {Animation::EaseOutQuint, {10, 86.26953125f, 106.875f, 110}},
        {Animation::EaseInOutQuint, {10, 11.5625f, 60, 110}},
        {Animation::EaseInQuart, {10, 10.390625f, 16.25f, 110}},
        {Animation::EaseOutQuart, {10, 78.359375f, 103.75f, 110}},
        {Animation::EaseInOutQuart, {10, 13.125f, 60, 110}},
        // CSS "ease", (0.25, 0.1) (0.25, 1): 0.40851 at 1/4, 0.80240 at 1/2.
        {Animation::CubicBezier, {10, 50.851059f, 90.240339f, 110}},
    };
    const uint32_t times[4] = {0, 250, 500, 1000};
    for (const Case& c : cases) {
        const Animation::Task task = linearTask(c.curve, 10, 100, 1000);
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(c.at[i], task.valueAt(times[i], false), 1e-3)
                << "curve " << c.curve << " t " << times[i];
    }
    // Hold shows the task's current value whatever the time.
    Animation::Task hold = linearTask(Animation::Hold, 10, 100, 1000);
    hold.current = 42;
    EXPECT_EQ(42.0f, hold.valueAt(500, true));
}

TEST(AnimationCurveTest, BounceSeams) {
    // d = 2750 puts the bounce's seams at 1000, 2000 and 2500 ms, where
    // every branch reaches the full change; half-way between them the
    // bounce dips to 0.75, 0.9375 and 0.984375 of it.
    const Animation::Task out = linearTask(Animation::EaseOutBounce, 0, 100, 2750);
    struct Case {
        uint32_t t;
        float value;
    };
    const Case cases[] = {{0, 0},      {500, 25},      {999, 99.8001f}, {1000, 100},      {1500, 75},
                          {2000, 100}, {2250, 93.75f}, {2500, 100},     {2625, 98.4375f}, {2750, 100}};
    for (const Case& c : cases) EXPECT_NEAR(c.value, out.valueAt(c.t, false), 1e-3) << c.t;
    // The in form mirrors it: at 1750 ms it is 100 minus the out form at 1000.
    const Animation::Task in = linearTask(Animation::EaseInBounce, 0, 100, 2750);
    EXPECT_NEAR(0, in.valueAt(1750, false), 1e-3);
    EXPECT_NEAR(25, in.valueAt(1250, false), 1e-3);
}

TEST(AnimationCurveTest, VelocityWithAndWithoutClamp) {
    const float nan = NAN;
    struct Case {
        const char* what;
        float begin;
        float end;
        int32_t speed;  // units per second
        float acceleration;
        int32_t rounding;
        float current;
        uint32_t t;
        float clampOff;
        float clampOn;  // NaN: the key frame is over
    };
    const Case cases[] = {
        {"no target", 0, nan, 1000, 0, 2, 0, 30, 30, 30},
        {"below the target", 0, 50, 1000, 0, 2, 0, 20, 20, 20},
        {"clamped to the target", 0, 50, 1000, 0, 2, 40, 60, 60, 50},
        {"exactly at the target", 0, 50, 1000, 0, 2, 40, 50, 50, nan},
        {"negative speed", 100, nan, -1000, 0, 2, 100, 30, 70, 70},
        {"negative speed clamped", 100, 80, -1000, 0, 2, 90, 30, 70, 80},
        // s = t - 0.005 t^2 peaks at 50 (t = 100) and then turns back.
        {"slowing down", 0, nan, 1000, -10, 2, 37.5f, 50, 37.5f, 37.5f},
        {"turned back", 0, nan, 1000, -10, 2, 50, 150, 37.5f, nan},
        {"accelerating", 0, nan, 1000, 10, 2, 0, 100, 150, 150},
        {"ceiling", 0, nan, 500, 0, 1, 0, 3, 2, 2},
        {"floor", 0, nan, 500, 0, 0, 0, 3, 1, 1},
        {"zero speed", 5, 9, 0, 0, 2, 5, 100, 5, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Animation::Task task;
        task.curve = Animation::Velocity;
        task.begin = c.begin;
        task.end = c.end;
        task.duration = c.speed;
        task.change = static_cast<float>(c.speed);
        task.param = c.acceleration;
        task.rounding = c.rounding;
        task.current = c.current;
        EXPECT_FLOAT_EQ(c.clampOff, task.valueAt(c.t, false));
        if (std::isnan(c.clampOn))
            EXPECT_TRUE(std::isnan(task.valueAt(c.t, true)));
        else
            EXPECT_FLOAT_EQ(c.clampOn, task.valueAt(c.t, true));
    }
}

TEST(AnimationCurveTest, StartingKeyFrames) {
    const float nan = NAN;
    struct Case {
        const char* what;
        bool integral;
        Animation::KeyFrame frame;
        float begin, end, change;
        int32_t duration, rounding;
    };
    const Case cases[] = {
        {"explicit start", true, {5, 15, 100, 0, Animation::Linear}, 5, 15, 10, 100, 1},
        {"from the current value", true, {nan, 0, 100, 0, Animation::Linear}, 20, 0, -20, 100, 0},
        {"no end: stays", false, {nan, nan, 100, 0, Animation::EaseIn}, 20, 20, 0, 100, 2},
        {"negative duration", false, {nan, 30, -5, 0, Animation::Linear}, 20, 30, 10, 0, 2},
        {"velocity towards a lower target",
         false,
         {nan, 0, 300, 2, Animation::Velocity},
         20,
         0,
         -300,
         -300,
         2},
        {"velocity upwards", true, {nan, 90, 300, 2, Animation::Velocity}, 20, 90, 300, 300, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Animation::Task task;
        task.integral = c.integral;
        task.current = 20;
        task.keyFrames.push_back(c.frame);
        ASSERT_TRUE(task.startNextKeyFrame(1234));
        EXPECT_EQ(c.begin, task.begin);
        EXPECT_EQ(c.begin, task.current);
        EXPECT_EQ(c.end, task.end);
        EXPECT_EQ(c.change, task.change);
        EXPECT_EQ(c.duration, task.duration);
        EXPECT_EQ(c.rounding, task.rounding);
        EXPECT_EQ(1234u, task.startTime);
        EXPECT_TRUE(task.keyFrames.empty());
        EXPECT_FALSE(task.startNextKeyFrame(1300));
    }
    // A repeated linear key frame goes on from where the running one is.
    Animation::Task task = linearTask(Animation::Linear, 0, 100, 1000);
    task.startTime = 1000;
    task.keyFrames.push_back({nan, 100, 1000, 0, Animation::Linear});
    ASSERT_TRUE(task.startNextKeyFrame(1400));
    EXPECT_EQ(40.0f, task.begin);
    EXPECT_EQ(60.0f, task.change);
}

std::atomic<uint32_t> s_now{0};
uint32_t testClock() {
    return s_now.load();
}

class AnimationEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        s_now = 1000000;
        Animation::setClock(&testClock);
        Animation::setFPS(60);
        Animation::setHost(nullptr, [this](std::shared_ptr<VelmarEvent> event) {
            std::lock_guard<std::mutex> lock(mutex);
            uiEvents.push_back(std::move(event));
        });
        Animation::startThread();
        holdThread();
    }
    void TearDown() override {
        releaseThread();
        Animation::shutdown();
        Animation::setClock(nullptr);
        Animation::setFPS(60);
    }
    // Keeps the engine's thread inside an event, so that only the test
    // steps the animations.
    void holdThread() {
        auto entered = std::make_shared<std::atomic<bool>>(false);
        auto release = held;
        class Hold : public VelmarEvent {
        public:
            Hold(std::shared_ptr<std::atomic<bool>> entered, std::shared_ptr<std::atomic<bool>> release)
                : m_entered(std::move(entered)), m_release(std::move(release)) {}
            void run() override {
                *m_entered = true;
                while (!*m_release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }

        private:
            std::shared_ptr<std::atomic<bool>> m_entered, m_release;
        };
        ASSERT_TRUE(Animation::postEvent(std::make_shared<Hold>(entered, release)));
        ASSERT_TRUE(quorvex::test::waitFor([&] { return entered->load(); }))
            << "the thread never ran the event";
    }
    void releaseThread() { *held = true; }
    std::vector<std::shared_ptr<VelmarEvent>> takeUiEvents() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::shared_ptr<VelmarEvent>> taken;
        taken.swap(uiEvents);
        return taken;
    }
    // The end events posted so far as (property, restarted) pairs; each is
    // then run, as the UI loop would.
    std::vector<std::pair<int, bool>> runEndEvents() {
        std::vector<std::pair<int, bool>> seen;
        for (auto& event : takeUiEvents()) {
            auto* end = dynamic_cast<AnimationEndEvent*>(event.get());
            EXPECT_NE(nullptr, end);
            if (!end) continue;
            EXPECT_TRUE(std::isnan(end->fps));
            seen.emplace_back(end->property, end->restarted);
            event->run();
        }
        return seen;
    }
    static std::vector<Animation::KeyFrame> linear(float to, int32_t ms) {
        return {{NAN, to, ms, 0, Animation::Linear}};
    }
    static std::string text(const std::vector<Call>& calls) {
        std::string all;
        for (const Call& call : calls) {
            all += call.what + " " + std::to_string(call.property);
            if (call.what == "set") all += " " + std::to_string(call.value);
            all += "; ";
        }
        return all;
    }

    std::shared_ptr<std::atomic<bool>> held = std::make_shared<std::atomic<bool>>(false);
    std::mutex mutex;
    std::vector<std::shared_ptr<VelmarEvent>> uiEvents;
};

TEST_F(AnimationEngineTest, FrameRates) {
    struct Case {
        int fps;
        int answered;
    };
    for (const Case& c : {Case{60, 62}, Case{30, 30}, Case{1000, 1000}, Case{2000, 0}, Case{0, 0}}) {
        Animation::setFPS(c.fps);
        EXPECT_EQ(c.answered, Animation::getFPS()) << c.fps;
    }
}

TEST_F(AnimationEngineTest, WithoutFramesValuesJumpToTheirEndAtOnce) {
    auto object = std::make_shared<AnimatedDouble>();
    for (int fps : {0, 2000}) {  // an interval of 0, or 1000 / interval = 0
        Animation::setFPS(fps);
        Animation::start(object, kX, 0, {{0, 5, 100, 0, 1}, {NAN, 40, 100, 0, 1}}, false);
        EXPECT_EQ("started 1; set 1 40.000000; finished 1; ", text(object->takeCalls())) << fps;
        EXPECT_TRUE(std::isnan(Animation::getValue(object, kX)));
        Animation::start(object, kX, 0, {{0, NAN, 100, 0, 1}}, false);  // no end value: nothing set
        EXPECT_EQ("started 1; finished 1; ", text(object->takeCalls()));
    }
    EXPECT_TRUE(takeUiEvents().empty());
}

TEST_F(AnimationEngineTest, NothingStartsWithoutTheThread) {
    releaseThread();
    Animation::shutdown();
    auto object = std::make_shared<AnimatedDouble>();
    Animation::start(object, kX, 0, linear(10, 100), false);
    EXPECT_TRUE(object->calls().empty());
    EXPECT_TRUE(std::isnan(Animation::getValue(object, kX)));
}

TEST_F(AnimationEngineTest, TwoKeyFramesEndWithARestartThenAnEnd) {
    auto object = std::make_shared<AnimatedDouble>();
    const uint32_t t0 = s_now;
    Animation::start(object, kX, 0, {{NAN, 10, 30, 0, Animation::Linear}, {NAN, 0, 30, 0, Animation::Linear}},
                     false);
    EXPECT_TRUE(Animation::animationsActive());
    EXPECT_EQ("started 1; set 1 0.000000; ", text(object->takeCalls()));
    // Whole numbers: ceilings on the way up, floors on the way down.
    EXPECT_TRUE(Animation::advance(t0 + 10));  // 3.33
    EXPECT_EQ(10.0f / 3, Animation::getValue(object, kX));
    EXPECT_TRUE(Animation::advance(t0 + 20));  // 6.67
    EXPECT_TRUE(Animation::advance(t0 + 30));  // end of the first: 10, then the second from 10
    EXPECT_TRUE(Animation::advance(t0 + 40));  // 6.67
    EXPECT_TRUE(Animation::advance(t0 + 50));  // 3.33
    EXPECT_EQ(
        "set 1 4.000000; set 1 7.000000; set 1 10.000000; set 1 10.000000; set 1 6.000000; set 1 3.000000; ",
        text(object->takeCalls()));
    EXPECT_EQ((std::vector<std::pair<int, bool>>{{kX, true}}), runEndEvents());
    EXPECT_EQ("finished 1; started 1; ", text(object->takeCalls()));
    EXPECT_FALSE(Animation::advance(t0 + 60));  // the last ends: not a step
    EXPECT_EQ("set 1 0.000000; ", text(object->takeCalls()));
    EXPECT_EQ((std::vector<std::pair<int, bool>>{{kX, false}}), runEndEvents());
    EXPECT_EQ("finished 1; ", text(object->takeCalls()));
    EXPECT_TRUE(std::isnan(Animation::getValue(object, kX)));
    EXPECT_FALSE(Animation::animationsActive());
    EXPECT_FALSE(Animation::advance(t0 + 70));
    EXPECT_TRUE(object->calls().empty());
}

TEST_F(AnimationEngineTest, FractionalPropertiesTakeTheComputedValues) {
    auto object = std::make_shared<AnimatedDouble>();
    const uint32_t t0 = s_now;
    Animation::start(object, kOpacity, 0, linear(1, 30), false);
    object->takeCalls();
    Animation::advance(t0 + 10);
    ASSERT_EQ(1u, object->calls().size());
    EXPECT_FLOAT_EQ(1.0f / 3, object->calls()[0].value);
}

TEST_F(AnimationEngineTest, RetargetReplaceAndAppend) {
    auto object = std::make_shared<AnimatedDouble>();
    const uint32_t t0 = s_now;
    Animation::start(object, kOpacity, 0, linear(100, 1000), false);
    Animation::advance(t0 + 250);
    object->takeCalls();

    // Retarget: the same linear curve without a start value goes on from
    // where the running one is (50 at 500 ms) towards the new end.
    s_now = t0 + 500;
    Animation::start(object, kOpacity, NAN, linear(250, 1000), false);
    EXPECT_EQ("set 1024 50.000000; ", text(object->takeCalls()));
    Animation::advance(t0 + 1000);
    EXPECT_EQ("set 1024 150.000000; ", text(object->takeCalls()));

    // Append: queued behind the running key frame, no notification.
    Animation::start(object, kOpacity, NAN, {{NAN, 0, 100, 0, Animation::EaseIn}}, true);
    EXPECT_TRUE(object->calls().empty());
    Animation::advance(t0 + 1500);  // the first ends at 250, the appended begins
    EXPECT_EQ("set 1024 250.000000; set 1024 250.000000; ", text(object->takeCalls()));
    EXPECT_EQ((std::vector<std::pair<int, bool>>{{kOpacity, true}}), runEndEvents());
    object->takeCalls();
    Animation::advance(t0 + 1550);  // ease-in 250 -> 0 at p = 1/2: 187.5
    EXPECT_EQ("set 1024 187.500000; ", text(object->takeCalls()));

    // Replace: an explicit start value restarts, with a new start and no
    // end for the replaced key frame.
    s_now = t0 + 1560;
    Animation::start(object, kOpacity, 7, linear(9, 100), false);
    EXPECT_EQ("started 1024; set 1024 7.000000; ", text(object->takeCalls()));
    // ...and so does another curve without one.
    Animation::start(object, kOpacity, NAN, {{NAN, 9, 100, 0, Animation::EaseOut}}, false);
    EXPECT_EQ("started 1024; set 1024 7.000000; ", text(object->takeCalls()));
    EXPECT_TRUE(takeUiEvents().empty());

    // Append on a property that does not run is a plain start.
    Animation::start(object, kY, 3, linear(9, 100), true);
    EXPECT_EQ("started 2; set 2 3.000000; ", text(object->takeCalls()));
}

TEST_F(AnimationEngineTest, StopNotifiesOnTheCallersThreadAndJumpsToNumericEnds) {
    auto object = std::make_shared<AnimatedDouble>();
    const uint32_t t0 = s_now;
    Animation::start(object, kOpacity, 0, linear(10, 100), false);
    Animation::start(object, kX, 0, linear(10, 100), false);
    Animation::start(object, kY, 4, {{NAN, NAN, 100, 0, Animation::Linear}}, false);  // ends where it is
    Animation::advance(t0 + 50);
    object->takeCalls();
    Animation::stop(object, 0, true);
    EXPECT_EQ("set 1 10.000000; finished 1; finished 2; set 1024 10.000000; finished 1024; ",
              text(object->takeCalls()));
    EXPECT_TRUE(takeUiEvents().empty());
    EXPECT_FALSE(Animation::advance(t0 + 60));

    Animation::start(object, kX, 0, linear(10, 100), false);
    Animation::start(object, kY, 0, linear(10, 100), false);
    Animation::advance(t0 + 80);
    object->takeCalls();
    Animation::stop(object, kX, false);
    EXPECT_EQ("finished 1; ", text(object->takeCalls()));
    EXPECT_TRUE(std::isnan(Animation::getValue(object, kX)));
    EXPECT_FALSE(std::isnan(Animation::getValue(object, kY)));
    Animation::stop(object, kOpacity, true);  // not animating: nothing
    EXPECT_TRUE(object->calls().empty());
}

TEST_F(AnimationEngineTest, ADeadObjectLetsTheThreadSleep) {
    auto object = std::make_shared<AnimatedDouble>();
    auto survivor = std::make_shared<AnimatedDouble>();
    const uint32_t t0 = s_now;
    Animation::start(object, kX, 0, linear(100, 1000), false);
    Animation::start(survivor, kX, 0, linear(100, 100), false);
    std::weak_ptr<AnimatedDouble> gone = object;
    object.reset();
    ASSERT_TRUE(gone.expired());
    EXPECT_TRUE(Animation::advance(t0 + 50));     // the survivor steps
    EXPECT_FALSE(Animation::advance(t0 + 100));   // the survivor ends
    EXPECT_FALSE(Animation::animationsActive());  // nothing left of the dead one
    EXPECT_FALSE(Animation::advance(t0 + 150));
}

TEST_F(AnimationEngineTest, AnEarlierClockRestartsTheKeyFrame) {
    auto object = std::make_shared<AnimatedDouble>();
    const uint32_t t0 = s_now;
    Animation::start(object, kOpacity, 0, linear(100, 100), false);
    object->takeCalls();
    EXPECT_TRUE(Animation::advance(t0 - 500));  // elapsed 0 from that reading
    EXPECT_TRUE(Animation::advance(t0 - 450));
    EXPECT_EQ("set 1024 0.000000; set 1024 50.000000; ", text(object->takeCalls()));
}

TEST_F(AnimationEngineTest, VelocityMovesTowardsItsTargetAndStopsThere) {
    auto object = std::make_shared<AnimatedDouble>();
    const uint32_t t0 = s_now;
    // 100 units per second from 20 towards 0: downwards, clamped at 0.
    Animation::start(object, kOpacity, 20, {{NAN, 0, 100, 0, Animation::Velocity}}, false);
    object->takeCalls();
    EXPECT_TRUE(Animation::advance(t0 + 100));   // 10
    EXPECT_TRUE(Animation::advance(t0 + 250));   // -5: clamped to 0
    EXPECT_FALSE(Animation::advance(t0 + 260));  // at the target: complete
    EXPECT_EQ("set 1024 10.000000; set 1024 0.000000; set 1024 0.000000; ", text(object->takeCalls()));
    EXPECT_EQ((std::vector<std::pair<int, bool>>{{kOpacity, false}}), runEndEvents());

    // A slowing motion ends where it would turn back.
    s_now = t0 + 260;
    Animation::start(object, kOpacity, 0, {{NAN, NAN, 1000, -10, Animation::Velocity}}, false);
    object->takeCalls();
    EXPECT_TRUE(Animation::advance(t0 + 360));                     // t 100: 50
    EXPECT_FALSE(Animation::advance(t0 + 410));                    // t 150: 37.5 < 50: over, nothing queued
    EXPECT_EQ("set 1024 50.000000; ", text(object->takeCalls()));  // no end value to set
    EXPECT_EQ((std::vector<std::pair<int, bool>>{{kOpacity, false}}), runEndEvents());
}

TEST_F(AnimationEngineTest, StartsAndStopsFromFourThreadsWhileTheThreadSteps) {
    releaseThread();
    Animation::setClock(nullptr);
    std::vector<std::shared_ptr<AnimatedDouble>> objects;
    for (int i = 0; i < 8; ++i) objects.push_back(std::make_shared<AnimatedDouble>());
    std::vector<std::thread> threads;
    std::atomic<int> started{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 200; ++round) {
                auto& object = objects[(t * 2 + round) % objects.size()];
                const int property = round % 3 == 0 ? kX : kOpacity;
                Animation::start(object, property, NAN, linear(float(round), 5 + round % 7), round % 5 == 0);
                ++started;
                if (round % 11 == 0) Animation::stop(object, 0, round % 2 == 0);
                Animation::getValue(object, property);
                if (round % 50 == 49 && t == 0) Animation::restart();
                if (round % 40 == 0) objects[(t + round) % objects.size()]->takeCalls();
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(800, started.load());
    for (auto& object : objects) Animation::stop(object, 0, true);
    // Everything stopped: the thread goes idle.
    EXPECT_TRUE(quorvex::test::waitFor([] { return !Animation::animationsActive(); }));
    for (auto& event : takeUiEvents()) event->run();
}

// A start that comes while a restart waits for the old thread to end is
// that thread's too: the new thread must not inherit it unseen, which would
// leave the engine reported active for ever.
TEST_F(AnimationEngineTest, AStartDuringARestartLeavesNoAnimationBehind) {
    // On the thread's own clock, so that a step of the old thread does not
    // end the animations.
    Animation::setClock(nullptr);
    auto first = std::make_shared<AnimatedDouble>();
    auto second = std::make_shared<AnimatedDouble>();
    Animation::start(first, kX, 0, linear(100, 600000), false);
    ASSERT_TRUE(Animation::animationsActive());
    // The old thread is held inside an event, so the restart waits for it
    // with the engine's lock released once it has dropped the animations.
    std::thread restarter([] { Animation::restart(); });
    const bool dropped = quorvex::test::waitFor([] { return !Animation::animationsActive(); });
    if (dropped) Animation::start(second, kX, 0, linear(100, 600000), false);
    releaseThread();
    restarter.join();
    ASSERT_TRUE(dropped);
    ASSERT_TRUE(Animation::running());
    Animation::stop(second, 0, false);
    EXPECT_TRUE(quorvex::test::waitFor([] { return !Animation::animationsActive(); }));
    takeUiEvents();
}

}  // namespace
}  // namespace velmar
}  // namespace application
}  // namespace quorvex
