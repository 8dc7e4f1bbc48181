#include "WidgetProperty.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "SceneHarness.h"
#include "Widget.h"

namespace quorvex {
namespace application {
namespace velmar {
namespace {

using quorvex::test::RecordingWidgetListener;
using quorvex::test::SceneHarness;
using quorvex::test::ScreenUpdateRecorder;

TEST(WidgetPropertyTest, TheTableNamesEveryPropertyInOrderWithItsFlags) {
    struct Row {
        const char* name;
        uint32_t bit;
        bool animatable;
        bool integral;
    };
    const Row expected[] = {
        {"x", 0x1, true, true},
        {"y", 0x2, true, true},
        {"width", 0x4, true, true},
        {"height", 0x8, true, true},
        {"renderX", 0x10, false, true},
        {"renderY", 0x20, false, true},
        {"renderWidth", 0x40, false, true},
        {"renderHeight", 0x80, false, true},
        {"visible", 0x100, false, false},
        {"scale", 0x200, true, false},
        {"opacity", 0x400, true, false},
        {"transformOriginX", 0x800, false, true},
        {"transformOriginY", 0x1000, false, true},
        {"parent", 0x2000, false, false},
        {"animating", 0x4000, false, false},
        {"minWidth", 0x8000, false, true},
        {"minHeight", 0x10000, false, true},
        {"maxWidth", 0x20000, false, true},
        {"maxHeight", 0x40000, false, true},
        {"text", 0x80000, false, false},
        {"backgroundColor", 0x400000, false, false},
        {"layout", 0x800000, false, false},
        {"erase", 0x1000000, false, false},
        {"smoothScale", 0x2000000, false, false},
    };
    const WidgetProperty::Row* row = WidgetProperty::table();
    for (const Row& e : expected) {
        SCOPED_TRACE(e.name);
        ASSERT_NE(row->name, nullptr);
        EXPECT_STREQ(row->name, e.name);
        EXPECT_EQ(row->bit, e.bit);
        EXPECT_EQ(WidgetProperty::propertyFromName(e.name), e.bit);
        EXPECT_EQ(WidgetProperty::propertyName(e.bit), e.name);
        EXPECT_EQ(WidgetProperty::isAnimatableProperty(e.bit), e.animatable);
        EXPECT_EQ(WidgetProperty::isIntegralProperty(e.bit), e.integral);
        ++row;
    }
    EXPECT_EQ(row->name, nullptr);
}

TEST(WidgetPropertyTest, LookupsOfUnknownNamesAndBitSetsGiveNothing) {
    const auto widget = Widget::create();
    EXPECT_EQ(widget->propertyFromName("renderWidth"), 0x40);
    EXPECT_EQ(widget->propertyFromName("RenderWidth"), 0);
    EXPECT_EQ(widget->propertyFromName("image"), 0);
    EXPECT_EQ(widget->propertyFromName(""), 0);
    EXPECT_EQ(widget->propertyName(0x3), "");
    EXPECT_EQ(widget->propertyName(0), "");
    EXPECT_EQ(widget->propertyName(0x100000), "");
    EXPECT_FALSE(WidgetProperty::isAnimatableProperty(0));
    EXPECT_FALSE(widget->isIntegralProperty(0));
    EXPECT_TRUE(widget->isIntegralProperty(0x8000));
}

// Each setter on a fresh widget reports its bit (or nothing); the same
// value again changes and reports nothing.
TEST(WidgetPropertyTest, SettersReportTheirBitsOnceForAChange) {
    struct Case {
        const char* name;
        std::function<void(Widget&)> set;
        uint32_t report;
    };
    const Case cases[] = {
        {"x", [](Widget& w) { w.setX(5); }, 0x1},
        {"y", [](Widget& w) { w.setY(-5); }, 0x2},
        {"width", [](Widget& w) { w.setWidth(50); }, 0x4},
        {"height", [](Widget& w) { w.setHeight(0); }, 0x8},
        {"rect", [](Widget& w) { w.setRect(1, 2, 3, 4); }, 0xF},
        {"rect position", [](Widget& w) { w.setRect(1, Widget::kUnset, Widget::kUnset, Widget::kUnset); }, 0x1},
        {"scale", [](Widget& w) { w.setScale(2.0f); }, 0x200},
        {"opacity", [](Widget& w) { w.setOpacity(0.5f); }, 0x400},
        {"visible", [](Widget& w) { w.setVisible(false); }, 0x100},
        {"transform origin x", [](Widget& w) { w.setTransformOrigin(3, 0); }, 0x800},
        {"transform origin both", [](Widget& w) { w.setTransformOrigin(3, 4); }, 0x1800},
        {"min size raised to 0", [](Widget& w) { w.setMinSize(-5, 10); }, 0x10000},
        {"max size", [](Widget& w) { w.setMaxSize(300, Widget::kUnset); }, 0x20000},
        {"padding", [](Widget& w) { w.setPadding(1, 2, 3, 4, 5); }, 0},
        {"layout", [](Widget& w) { w.setLayout(Widget::LayoutVertical); }, 0x800000},
        {"alignment", [](Widget& w) { w.setLayoutAlignment(Widget::AlignRight); }, 0},
        {"stretch", [](Widget& w) { w.setLayoutStretch(2); }, 0},
        {"spacing", [](Widget& w) { w.setLayoutSpacing(4); }, 0},
        {"draw order", [](Widget& w) { w.setDrawOrder(3); }, 0},
        {"clip", [](Widget& w) { w.setClip(false); }, 0},
        {"opaque", [](Widget& w) { w.setOpaque(true); }, 0},
        {"erase", [](Widget& w) { w.setErase(true); }, 0x1000000},
        {"smooth scale", [](Widget& w) { w.setSmoothScale(true); }, 0x2000000},
        {"background colour",
         [](Widget& w) {
             w.setBackgroundColor({1, 2, 3, 4});
         },
         0x400000},
        {"cache mode", [](Widget& w) { w.setCacheMode(Widget::CacheOn); }, 0},
        {"has animations", [](Widget& w) { w.setHasAnimations(true); }, 0},
        {"text", [](Widget& w) { w.setText("hello"); }, 0x80000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto widget = Widget::create();
        auto listener = std::make_shared<RecordingWidgetListener>();
        widget->addListener(listener);
        c.set(*widget);
        const std::vector<uint32_t> once =
            c.report ? std::vector<uint32_t>{c.report} : std::vector<uint32_t>{};
        EXPECT_EQ(listener->reports(), once);
        c.set(*widget);
        EXPECT_EQ(listener->reports(), once);
    }
}

TEST(WidgetPropertyTest, SettersStoreValuesUnclampedButMinimumSizesAtLeastZero) {
    const auto widget = Widget::create();
    widget->setMinSize(-5, 10);
    widget->setRect(-3, -4, -5, -6);
    widget->setOpacity(2.5f);
    widget->setScale(-1.0f);
    EXPECT_EQ(widget->minWidth(), 0);
    EXPECT_EQ(widget->minHeight(), 10);
    EXPECT_EQ(widget->x(), -3);
    EXPECT_EQ(widget->height(), -6);
    EXPECT_EQ(widget->opacity(), 2.5f);
    EXPECT_EQ(widget->scale(), -1.0f);
}

TEST(WidgetPropertyTest, AnimatedValuesRoundHalvesAwayFromZeroAndNaNUnsets) {
    const auto widget = Widget::create();
    struct Case {
        int property;
        float value;
        std::function<float(const Widget&)> stored;
        float expected;
    };
    const Case cases[] = {
        {Widget::PropertyX, 2.5f, [](const Widget& w) { return float(w.x()); }, 3.0f},
        {Widget::PropertyX, -2.5f, [](const Widget& w) { return float(w.x()); }, -3.0f},
        {Widget::PropertyY, 7.49f, [](const Widget& w) { return float(w.y()); }, 7.0f},
        {Widget::PropertyWidth, 40.6f, [](const Widget& w) { return float(w.width()); }, 41.0f},
        {Widget::PropertyWidth, NAN, [](const Widget& w) { return float(w.width()); }, float(Widget::kUnset)},
        {Widget::PropertyHeight, 1e12f, [](const Widget& w) { return float(w.height()); }, float(Widget::kUnset - 1)},
        {Widget::PropertyScale, 1.5f, [](const Widget& w) { return w.scale(); }, 1.5f},
        {Widget::PropertyScale, NAN, [](const Widget& w) { return w.scale(); }, 1.0f},
        {Widget::PropertyOpacity, 0.25f, [](const Widget& w) { return w.opacity(); }, 0.25f},
        {Widget::PropertyOpacity, NAN, [](const Widget& w) { return w.opacity(); }, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.property << " " << c.value);
        EXPECT_TRUE(widget->setAnimatedValue(c.property, c.value));
        EXPECT_EQ(c.stored(*widget), c.expected);
    }
    for (int other : {0, 0x10, 0x100, 0x8000, 0x3}) EXPECT_FALSE(widget->setAnimatedValue(other, 1.0f));
}

TEST(WidgetPropertyTest, AnimatedValuesOfUnsetSizesAreTheRenderedOnes) {
    const auto parent = Widget::create();
    parent->setLayout(Widget::LayoutHorizontal);
    parent->setPadding(10, 10, 10, 10, 0);
    SceneHarness::addBox(parent, Widget::kUnset, Widget::kUnset, 50, 20);
    EXPECT_EQ(parent->getAnimatedValue(Widget::PropertyX), 0.0f);
    EXPECT_EQ(parent->getAnimatedValue(Widget::PropertyWidth), 70.0f);
    EXPECT_EQ(parent->getAnimatedValue(Widget::PropertyHeight), 40.0f);
    parent->setX(-8);
    parent->setScale(0.5f);
    parent->setOpacity(0.75f);
    EXPECT_EQ(parent->getAnimatedValue(Widget::PropertyX), -8.0f);
    EXPECT_EQ(parent->getAnimatedValue(Widget::PropertyScale), 0.5f);
    EXPECT_EQ(parent->getAnimatedValue(Widget::PropertyOpacity), 0.75f);
    EXPECT_EQ(parent->getAnimatedValue(Widget::PropertyVisible), 0.0f);
}

TEST(WidgetPropertyTest, AnAnimatingPropertyIsRedrawnButNotReported) {
    ScreenUpdateRecorder screen;
    const auto root = SceneHarness::makeRoot();
    const auto box = SceneHarness::addBox(root, 10, 20, 100, 100);
    root->getRenderRect();
    box->getRenderRect();
    auto listener = std::make_shared<RecordingWidgetListener>();
    box->addListener(listener);
    box->animationStarted(Widget::PropertyX);
    screen.clear();

    box->setAnimatedValue(Widget::PropertyX, 50.0f);
    EXPECT_EQ(box->x(), 50);
    EXPECT_TRUE(listener->reports().empty());
    // The area it covered before the change is drawn again.
    ASSERT_FALSE(screen.updates().empty());
    EXPECT_EQ(screen.united(), (Rect{10, 20, 100, 100}));
}

TEST(WidgetPropertyTest, HidingStopsEveryAnimationWithAJumpEvenWhenAlreadyHidden) {
    struct Stop {
        const AnimationObject* object;
        int property;
        bool jumpToEnd;
    };
    std::vector<Stop> stops;
    Widget::setAnimationStop([&](const std::shared_ptr<AnimationObject>& object, int property, bool jump) {
        stops.push_back({object.get(), property, jump});
    });
    const auto widget = Widget::create();
    auto listener = std::make_shared<RecordingWidgetListener>();
    widget->addListener(listener);

    widget->setVisible(true);
    EXPECT_TRUE(stops.empty());
    widget->setVisible(false);
    widget->setVisible(false);
    Widget::setAnimationStop(nullptr);

    ASSERT_EQ(stops.size(), 2u);
    for (const Stop& stop : stops) {
        EXPECT_EQ(stop.object, widget.get());
        EXPECT_EQ(stop.property, 0);
        EXPECT_TRUE(stop.jumpToEnd);
    }
    EXPECT_EQ(listener->reports(), std::vector<uint32_t>{Widget::PropertyVisible});
}

TEST(WidgetPropertyTest, EffectiveCacheModeFollowsTheDecisionSteps) {
    struct Case {
        const char* name;
        bool drawingChildren;
        std::function<void(Widget&)> set;
        bool cacheAnimationsOption;
        int expected;
    };
    const Case cases[] = {
        {"default", true, [](Widget&) {}, false, 2},
        {"cache on", false, [](Widget& w) { w.setCacheMode(Widget::CacheOn); }, false, 1},
        {"scale with drawing children", true, [](Widget& w) { w.setScale(2.0f); }, false, 1},
        {"scale with nothing drawn", false, [](Widget& w) { w.setScale(2.0f); }, false, 2},
        {"scale near 1", true, [](Widget& w) { w.setScale(1.000001f); }, false, 2},
        {"scale beats cache off", true,
         [](Widget& w) {
             w.setCacheMode(Widget::CacheOff);
             w.setScale(2.0f);
         },
         false, 1},
        {"half opacity with drawing children", true, [](Widget& w) { w.setOpacity(0.5f); }, false, 1},
        {"half opacity without children", false, [](Widget& w) { w.setOpacity(0.5f); }, false, 2},
        {"half opacity, cache off", true,
         [](Widget& w) {
             w.setCacheMode(Widget::CacheOff);
             w.setOpacity(0.5f);
         },
         false, 2},
        {"opacity 0", true, [](Widget& w) { w.setOpacity(0.0f); }, false, 2},
        {"hidden", true,
         [](Widget& w) {
             w.setVisible(false);
             w.setOpacity(0.5f);
         },
         false, 2},
        {"animations without the option", true, [](Widget& w) { w.setHasAnimations(true); }, false, 2},
        {"animations with the option", true, [](Widget& w) { w.setHasAnimations(true); }, true, 1},
        {"animating with the option", true, [](Widget& w) { w.animationStarted(Widget::PropertyX); }, true,
         1},
        {"animations with the option, nothing drawn", false, [](Widget& w) { w.setHasAnimations(true); },
         true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Widget::setCacheAnimations(c.cacheAnimationsOption);
        const auto widget = Widget::create();
        widget->setRect(0, 0, 100, 100);
        if (c.drawingChildren) {
            SceneHarness::addBox(widget, 0, 0, 10, 10);
            SceneHarness::addBox(widget, 20, 0, 10, 10);
        }
        widget->updateContentMask();
        c.set(*widget);
        EXPECT_EQ(widget->effectiveCacheMode(), c.expected);
    }
    Widget::setCacheAnimations(false);
}

}  // namespace
}  // namespace velmar
}  // namespace application
}  // namespace quorvex
