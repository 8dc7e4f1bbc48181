// The widget object's animations in a running UI application: default
// animations, values that animate with them or at once, key frames that
// replace or queue, starts relative to other widgets, stopping, and the
// "animationFinished" reports. Values over time are held against the
// curve computed here from the clock readings around each sample.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Time.h"
#include "WidgetObjectFixture.h"

namespace quorvex {
namespace application {
namespace velmar {
namespace test {
namespace {

using base::Variant;

Variant list(std::initializer_list<Variant> items) {
    return Variant(Variant::Array(items));
}

class WidgetBridgeAnimationTest : public WidgetObjectTest {
protected:
    void SetUp() override {
        WidgetObjectTest::SetUp();
        if (HasFatalFailure()) return;
        tile = placed(20, 0, 0, 100, 50);
        ASSERT_TRUE(tile);
    }
    int32_t x() const { return tile->widget()->x(); }
    bool animating() const { return tile->widget()->animatingProperties() != 0; }

    std::shared_ptr<WidgetBridge> tile;
};

TEST_F(WidgetBridgeAnimationTest, DefaultAnimationsAreListedReplacedAndRemoved) {
    struct Call {
        Variant arguments;
        bool result;
    } calls[] = {
        {members({{"duration", 300}}), false},
        {members({{"property", "x"}}), false},
        {members({{"property", "x"}, {"duration", "soon"}}), false},
        {members({{"property", "x"}, {"duration", 300}, {"ease", "ease-in"}}), true},
        {members({{"property", "opacity"}, {"duration", "120"}}), true},
        {members({{"property", "text"}, {"duration", 90}}), true},
    };
    for (const Call& call : calls)
        EXPECT_EQ(call.result, onUi([&] { return tile->setAnimation(call.arguments); }))
            << call.arguments.toString();
    // Listed in order of the property bits: the unused entry of a property
    // that cannot animate has no name and the bit 0.
    const Variant expected =
        list({members({{"property", ""}, {"duration", 90}}), members({{"property", "x"}, {"duration", 300}}),
              members({{"property", "opacity"}, {"duration", 120}})});
    EXPECT_EQ(expected, onUi([&] {
                  Variant value;
                  tile->getProperty(WidgetBridge::Animations, &value);
                  return value;
              }));
    EXPECT_TRUE(tile->widget()->flags() & Widget::FlagHasAnimations);

    // The property form sets several; duration 0 removes.
    write(tile, "animations",
          members({{"x", members({{"duration", 0}})},
                   {"opacity", members({{"duration", 0}})},
                   {"text", members({{"duration", 0}})},
                   {"scale", members({{"duration", 40}})}}));
    EXPECT_EQ(list({members({{"property", "scale"}, {"duration", 40}})}), onUi([&] {
                  Variant value;
                  tile->getProperty(WidgetBridge::Animations, &value);
                  return value;
              }));
    write(tile, "animations", members({{"scale", members({{"duration", 0}})}}));
    EXPECT_TRUE(onUi([&] {
                    Variant value;
                    tile->getProperty(WidgetBridge::Animations, &value);
                    return value;
                }).isNull());
    EXPECT_FALSE(tile->widget()->flags() & Widget::FlagHasAnimations);
}

TEST(WidgetBridgeEaseTest, EaseWords) {
    struct Case {
        Variant ease;
        int32_t kind;
        float parameter;
    } cases[] = {
        {Variant("ease-in"), 3, 0},
        {Variant("ease-in-quad"), 9, 0},
        {Variant("cubic-bezier"), 2, 0},
        {Variant("ease-in-out-quart"), 20, 0},
        {Variant("velocity"), 21, 0},
        {Variant(2.5), 21, 2.5f},
        {Variant(-3), 21, -3.0f},
        {Variant("bounce"), 1, 0},
        {Variant("EASE-IN"), 1, 0},
        {Variant(true), 1, 0},
        {Variant(), 1, 0},
        {members({{"ease", "ease-in"}}), 1, 0},
    };
    for (const Case& c : cases) {
        const WidgetBridge::AnimationInfo info = WidgetBridge::easing(c.ease);
        EXPECT_EQ(c.kind, info.ease) << c.ease.toString();
        EXPECT_EQ(c.parameter, info.easeParameter) << c.ease.toString();
    }
}

TEST_F(WidgetBridgeAnimationTest, PlainWritesAnimateWithTheDefaultUnlessTurnedOff) {
    onUi([&] { return tile->setAnimation(members({{"property", "x"}, {"duration", 60000}})); });
    // Off: at once, even with a default animation.
    write(tile, "x", members({{"value", 100}, {"animate", false}}));
    EXPECT_EQ(100, x());
    EXPECT_FALSE(animating());
    // The value form and the plain number both move with the default.
    for (const Variant& value : {members({{"value", 300}}), Variant(300)}) {
        write(tile, "x", members({{"value", 100}, {"animate", false}}));
        write(tile, "x", value);
        EXPECT_TRUE(animating()) << value.toString();
        EXPECT_LT(x(), 300) << value.toString();
        EXPECT_GE(x(), 100) << value.toString();
    }
    // Null with a default animation holds the value for the duration: the
    // coordinate stays set.
    write(tile, "x", Variant());
    EXPECT_NE(Widget::kUnset, x());
    // Without a default, null unsets at once.
    onUi([&] { return tile->setAnimation(members({{"property", "x"}, {"duration", 0}})); });
    write(tile, "x", Variant());
    EXPECT_EQ(Widget::kUnset, x());
    EXPECT_FALSE(animating());
}

TEST_F(WidgetBridgeAnimationTest, ValuesFollowTheCurveAndTheEndIsReported) {
    const size_t from = recorder->writeCount();
    const double duration = 1500, distance = 1000;
    // Ease-in (quadratic): the value after t ms is distance * (t / d)^2,
    // shown rounded up while it rises.
    auto curve = [&](double t) {
        const double p = std::min(1.0, std::max(0.0, t / duration));
        return distance * p * p;
    };
    const uint64_t before = base::Time::monoMS();
    write(
        tile, "x",
        members({{"animate",
                  members({{"start", 0}, {"end", distance}, {"duration", duration}, {"ease", "ease-in"}})}}));
    const uint64_t started = base::Time::monoMS();
    int samples = 0;
    while (animating()) {
        const uint64_t low = base::Time::monoMS();
        const int32_t value = x();
        const uint64_t high = base::Time::monoMS();
        // The frame that set the value ran before the read, by up to a
        // second on a loaded machine; the animation began between the two
        // readings around the write.
        const double earliest = double(low) - 1000.0 - double(started);
        const double latest = double(high) - double(before);
        if (value != 0 && value != 1000) {
            EXPECT_GE(value, std::floor(curve(earliest))) << "at " << latest << " ms";
            EXPECT_LE(value, std::ceil(curve(latest))) << "at " << latest << " ms";
            ++samples;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        ASSERT_LT(base::Time::monoMS() - before, 15000u);
    }
    EXPECT_GT(samples, 5);
    ASSERT_TRUE(waitForEventsOf(tile, "animationFinished", 1, from));
    const Variant finished = eventsOf(tile, "animationFinished", from).back();
    EXPECT_EQ("x", finished["property"].stringValue());
    EXPECT_EQ(1000.0, finished["value"].doubleValue());
    EXPECT_EQ(1000, x());
}

TEST_F(WidgetBridgeAnimationTest, KeyFramesReplaceUnlessAppended) {
    write(tile, "x", members({{"value", 0}, {"animate", false}}));
    struct Case {
        bool append;
        int32_t lowestPeak;
        int32_t highestPeak;
    } cases[] = {{false, 0, 1}, {true, 40, 50}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.append ? "appended" : "replaced");
        const size_t from = recorder->writeCount();
        write(tile, "x",
              members({{"animate", list({members({{"end", 50}, {"duration", 300}}),
                                         members({{"end", 0}, {"duration", 300}, {"append", c.append}})})}}));
        // Each key frame reports its end; the last one ends at 0.
        int32_t peak = 0;
        ASSERT_TRUE(waitUntil(
            [&] {
                peak = std::max(peak, x());
                const std::vector<Variant> ends = eventsOf(tile, "animationFinished", from);
                return !ends.empty() && ends.back()["value"].doubleValue() == 0.0;
            },
            15000));
        EXPECT_GE(peak, c.lowestPeak);
        EXPECT_LE(peak, c.highestPeak);
        EXPECT_EQ(0, x());
    }
}

TEST_F(WidgetBridgeAnimationTest, StartsRelativeToOtherWidgets) {
    const std::shared_ptr<WidgetBridge> other = placed(21, 40, 10, 120, 30);
    struct Case {
        Variant start;
        int32_t expected;
    } cases[] = {
        {members({{"relative", 21}, {"value", 10}}), 50},
        {members({{"relative", 21}, {"relativeProperty", "width"}}), 120},
        {members({{"relative", 21}, {"relativeProperty", "text"}, {"value", 1}}), 41},
        {members({{"relative", 987654}, {"value", 10}}), 10},
        {members({{"relative", 987654}}), 0},
        {members({{"value", 33}}), 33},
        {Variant(7), 7},
        {Variant("12"), 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start.toString());
        // A key frame without an end holds its start value.
        write(tile, "x", members({{"animate", members({{"start", c.start}, {"duration", 600000}})}}));
        EXPECT_EQ(c.expected, x());
        callOn(tile, "stopAnimation", members({{"end", false}}));
    }
    // A running animation of the other widget counts with the value it
    // heads for.
    write(other, "x",
          members({{"animate", members({{"end", 400}, {"duration", 600000}, {"ease", "ease-in-quint"}})}}));
    write(tile, "x",
          members({{"animate",
                    members({{"start", members({{"relative", 21}, {"value", 5}})}, {"duration", 600000}})}}));
    EXPECT_EQ(405, x());
}

TEST_F(WidgetBridgeAnimationTest, StoppingEndsOrHoldsAndReportsWithoutFps) {
    auto start = [&] {
        write(tile, "x", members({{"value", 0}, {"animate", false}}));
        write(tile, "y", members({{"value", 0}, {"animate", false}}));
        write(tile, "x", members({{"animate", members({{"end", 300}, {"duration", 60000}})}}));
        write(tile, "y", members({{"animate", members({{"end", 200}, {"duration", 60000}})}}));
        ASSERT_EQ(Widget::PropertyX | Widget::PropertyY, tile->widget()->animatingProperties());
    };
    start();
    size_t from = recorder->writeCount();
    callOn(tile, "stopAnimation");
    EXPECT_EQ(300, x());
    EXPECT_EQ(200, tile->widget()->y());
    EXPECT_FALSE(animating());
    std::vector<Variant> ends = eventsOf(tile, "animationFinished", from);
    ASSERT_EQ(2u, ends.size());
    for (const Variant& end : ends) EXPECT_FALSE(end.map().count("fps")) << end.toString();
    EXPECT_EQ(members({{"property", "x"}, {"value", 300.0}}), ends[0]);
    EXPECT_EQ(members({{"property", "y"}, {"value", 200.0}}), ends[1]);

    start();
    callOn(tile, "stopAnimation", members({{"property", "y"}, {"end", false}}));
    EXPECT_LT(tile->widget()->y(), 200);
    EXPECT_EQ(Widget::PropertyX, tile->widget()->animatingProperties());

    // A property that does not animate: the missing-argument answer, and
    // nothing stops.
    from = recorder->writeCount();
    callOn(tile, "stopAnimation", members({{"property", "text"}}));
    bool answered = false;
    for (const zeq::Response& response : since(from))
        if (response.type == zeq::MessageType::Method && response.object == tile->path() &&
            response.name == "stopAnimation")
            answered = response.data == Variant("property");
    EXPECT_TRUE(answered);
    EXPECT_EQ(Widget::PropertyX, tile->widget()->animatingProperties());

    // "animate" with duration 0 makes a running animation jump to its end.
    onUi([&] { return tile->setAnimation(members({{"property", "x"}, {"duration", 0}})); });
    EXPECT_EQ(300, x());
    EXPECT_FALSE(animating());
}

TEST_F(WidgetBridgeAnimationTest, DescriptionsAtCreationNeverAnimate) {
    const std::shared_ptr<WidgetBridge> made = make(
        members({{"id", 30},
                 {"parent", 1},
                 {"x", members({{"animate", list({members({{"start", 0}, {"end", 90}, {"duration", 60000}}),
                                                  members({{"end", 250}, {"duration", 60000}})})}})},
                 {"opacity", 0.5}}));
    ASSERT_TRUE(made);
    EXPECT_EQ(250, made->widget()->x()) << "the last end value wins";
    EXPECT_EQ(0.5f, made->widget()->opacity());
    EXPECT_EQ(0u, made->widget()->animatingProperties());
    EXPECT_TRUE(made->animationsEnabled());
    // An update of the same widget afterwards animates.
    onUi([&] {
        WidgetDescription::update(
            *bridge,
            members({{"id", 30}, {"x", members({{"animate", members({{"end", 0}, {"duration", 60000}})}})}}));
    });
    EXPECT_NE(0u, made->widget()->animatingProperties());
}

}  // namespace
}  // namespace test
}  // namespace velmar
}  // namespace application
}  // namespace quorvex
