#include <gtest/gtest.h>

#include <functional>

#include "Rect.h"
#include "SceneHarness.h"
#include "Widget.h"

namespace quorvex {
namespace application {
namespace velmar {
namespace {

using quorvex::test::RecordingWidgetListener;
using quorvex::test::SceneHarness;
using quorvex::test::ScreenUpdateRecorder;

TEST(RectTest, UniteTreatsOnlyRectanglesWithoutWidthAndHeightAsEmpty) {
    struct Case {
        Rect a, b, expected;
    };
    const Case cases[] = {
        {{0, 0, 0, 5}, {10, 10, 2, 2}, {0, 0, 12, 12}},   {{0, 0, 0, 0}, {10, 10, 2, 2}, {10, 10, 2, 2}},
        {{10, 10, 2, 2}, {0, 0, 0, 0}, {10, 10, 2, 2}},   {{10, 10, 2, 2}, {3, 4, -1, -1}, {10, 10, 2, 2}},
        {{0, 0, 10, 10}, {20, 5, 5, 20}, {0, 0, 25, 25}}, {{-5, -5, 5, 5}, {0, 0, 5, 5}, {-5, -5, 10, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a.toString() + " " + c.b.toString());
        Rect united = c.a;
        united.unite(c.b);
        EXPECT_EQ(united, c.expected);
    }
}

TEST(RectTest, IntersectionsCountTouchingEdges) {
    struct Case {
        Rect a, b, expected;
    };
    const Case cases[] = {
        {{0, 0, 10, 10}, {10, 0, 5, 5}, {10, 0, 0, 5}},
        {{0, 0, 10, 10}, {11, 0, 5, 5}, {0, 0, 0, 0}},
        {{0, 0, 10, 10}, {5, 5, 10, 10}, {5, 5, 5, 5}},
        {{0, 0, 0, 10}, {0, 0, 5, 5}, {0, 0, 0, 0}},
        {{-10, -10, 5, 5}, {-20, -20, 100, 100}, {-10, -10, 5, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a.toString() + " " + c.b.toString());
        EXPECT_EQ(Rect::intersected(c.a, c.b), c.expected);
        EXPECT_EQ(Rect::intersected(c.b, c.a), c.expected);
    }
}

TEST(RectTest, ScalingOutwardCoversEveryTouchedPixel) {
    struct Case {
        Rect rect;
        float scale;
        Rect expected;
    };
    const Case cases[] = {
        {{1, 1, 3, 3}, 1.5f, {1, 1, 5, 5}},
        {{0, 0, 100, 100}, 2.0f, {0, 0, 200, 200}},
        {{3, 0, 3, 1}, 0.5f, {1, 0, 2, 1}},
        {{-3, 0, 2, 2}, 0.5f, {-2, 0, 2, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rect.toString());
        EXPECT_EQ(c.rect.scaledOutward(c.scale), c.expected);
    }
}

TEST(RectTest, TextForms) {
    EXPECT_EQ((Rect{0, 0, 0, 0}).toString(), "[0,0+0x0]");
    EXPECT_EQ((Rect{10, 20, 300, 40}).toString(), "[10,20+300x40]");
    EXPECT_EQ((Rect{-1, -2, 3, 4}).toString(), "[-1,-2+3x4]");
    EXPECT_EQ((Rect{Widget::kUnset, 5, 10, Widget::kUnset}).toString(), "[2147483647,5+10x2147483647]");
    EXPECT_EQ((Rect{Widget::kUnset, 5, 10, Widget::kUnset}).toGeometryString(), "[*,5+10x*]");
    EXPECT_EQ((Rect{Widget::kUnset, Widget::kUnset, 100, Widget::kUnset}).toGeometryString(), "[*,*+100x*]");
}

TEST(WidgetGeometryTest, RenderRectanglesFromGeometryContentLimitsAndScale) {
    struct Case {
        const char* name;
        std::function<std::shared_ptr<Widget>()> build;
        Rect expected;
    };
    const Case cases[] = {
        {"unset position is 0",
         [] {
             auto w = Widget::create();
             w->setRect(Widget::kUnset, Widget::kUnset, 10, 20);
             return w;
         },
         {0, 0, 10, 20}},
        {"sized by a laid child and padding",
         [] {
             auto w = Widget::create();
             w->setLayout(Widget::LayoutHorizontal);
             w->setPadding(10, 10, 10, 10, 0);
             SceneHarness::addBox(w, Widget::kUnset, Widget::kUnset, 50, 20);
             return w;
         },
         {0, 0, 70, 40}},
        {"free children are covered without padding",
         [] {
             auto w = Widget::create();
             w->setPadding(10, 10, 10, 10, 0);
             SceneHarness::addBox(w, 5, 5, 50, 20);
             return w;
         },
         {0, 0, 55, 25}},
        {"scale 2 about (50,50)",
         [] {
             auto w = Widget::create();
             w->setRect(10, 20, 100, 100);
             w->setTransformOrigin(50, 50);
             w->setScale(2.0f);
             return w;
         },
         {-40, -30, 200, 200}},
        {"scale 1.5 rounds the size up",
         [] {
             auto w = Widget::create();
             w->setRect(0, 0, 7, 7);
             w->setScale(1.5f);
             return w;
         },
         {0, 0, 11, 11}},
        {"minimum of an empty widget",
         [] {
             auto w = Widget::create();
             w->setMinSize(30, 0);
             return w;
         },
         {0, 0, 30, 0}},
        {"maximum",
         [] {
             auto w = Widget::create();
             w->setRect(0, 0, 100, 100);
             w->setMaxSize(40, Widget::kUnset);
             return w;
         },
         {0, 0, 40, 100}},
        {"minimum wins over the maximum",
         [] {
             auto w = Widget::create();
             w->setRect(0, 0, 10, 10);
             w->setMinSize(30, 0);
             w->setMaxSize(20, Widget::kUnset);
             return w;
         },
         {0, 0, 30, 10}},
        {"wrapping rows with their gap",
         [] {
             auto w = Widget::create();
             w->setWidth(100);
             w->setLayout(Widget::LayoutWrapping);
             w->setPadding(0, 0, 0, 0, 5);
             for (int i = 0; i < 3; ++i) SceneHarness::addBox(w, Widget::kUnset, Widget::kUnset, 40, 10);
             return w;
         },
         {0, 0, 100, 25}},
        {"vertical with spacing",
         [] {
             auto w = Widget::create();
             w->setLayout(Widget::LayoutVertical);
             SceneHarness::addBox(w, Widget::kUnset, Widget::kUnset, 30, 10);
             SceneHarness::addBox(w, Widget::kUnset, Widget::kUnset, 20, 15)->setLayoutSpacing(4);
             return w;
         },
         {0, 0, 30, 29}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.build()->getRenderRect(), c.expected);
    }
}

TEST(WidgetGeometryTest, RenderRectangleChangesAreReported) {
    const auto widget = Widget::create();
    widget->setRect(5, 6, 10, 10);
    const auto listener = std::make_shared<RecordingWidgetListener>();
    widget->addListener(listener);
    widget->getRenderRect();
    widget->setX(7);
    widget->getRenderRect();
    widget->getRenderRect();
    EXPECT_EQ(listener->reports(), (std::vector<uint32_t>{0xF0, Widget::PropertyX, Widget::PropertyRenderX}));
}

TEST(WidgetGeometryTest, BoundingRectanglesCoverChildrenUnlessClipping) {
    struct Case {
        const char* name;
        bool clip;
        float scale;
        Rect parent;
        Rect expected;
    };
    const Case cases[] = {
        {"clipping", true, 1.0f, {0, 0, 100, 100}, {0, 0, 100, 100}},
        {"not clipping", false, 1.0f, {0, 0, 100, 100}, {0, 0, 140, 140}},
        {"moved", false, 1.0f, {10, 10, 100, 100}, {10, 10, 140, 140}},
        {"scaled", false, 2.0f, {0, 0, 100, 100}, {0, 0, 280, 280}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parent = Widget::create();
        parent->setRect(c.parent.x, c.parent.y, c.parent.width, c.parent.height);
        parent->setClip(c.clip);
        parent->setScale(c.scale);
        SceneHarness::addBox(parent, 90, 90, 50, 50);
        EXPECT_EQ(parent->getBoundingRect(), c.expected);
    }
}

TEST(WidgetGeometryTest, MappingUpTheTreeMovesAndClips) {
    const auto root = SceneHarness::makeRoot();
    const auto frame = SceneHarness::addBox(root, 100, 100, 200, 200);
    const auto inner = SceneHarness::addBox(frame, 150, 10, 100, 50);
    const Rect bounds = inner->getBoundingRect();
    EXPECT_EQ(inner->mapToAncestor(bounds, nullptr, false), (Rect{250, 110, 100, 50}));
    EXPECT_EQ(inner->mapToAncestor(bounds, nullptr, true), (Rect{250, 110, 50, 50}));
    EXPECT_EQ(inner->mapToAncestor(bounds, frame, true), bounds);
    frame->setClip(false);
    EXPECT_EQ(inner->mapToAncestor(bounds, nullptr, true), (Rect{250, 110, 100, 50}));
}

// What reaches the screen, and what the next render pass collects, when a
// part of a settled scene changes.
TEST(WidgetDirtyTest, ChangesReachTheScreenAsTheAreasToDrawAgain) {
    struct Case {
        const char* name;
        std::function<void(Widget& box)> change;
        Rect screen;     // union of the areas the screen was asked for
        Rect collected;  // the area the next render pass draws again
    };
    const Case cases[] = {
        {"colour",
         [](Widget& box) {
             box.setBackgroundColor({255, 0, 0, 255});
         },
         {},
         {10, 20, 100, 100}},
        {"part of the widget",
         [](Widget& box) {
             box.needsRenderRect({5, 5, 10, 10});
         },
         {15, 25, 10, 10},
         {15, 25, 10, 10}},
        {"part clipped by the widget",
         [](Widget& box) {
             box.needsRenderRect({95, 95, 10, 10});
         },
         {105, 115, 5, 5},
         {105, 115, 5, 5}},
        {"moved", [](Widget& box) { box.setX(200); }, {10, 20, 100, 100}, {10, 20, 290, 100}},
        {"hidden", [](Widget& box) { box.setVisible(false); }, {10, 20, 100, 100}, {10, 20, 100, 100}},
        {"made smaller", [](Widget& box) { box.setWidth(20); }, {10, 20, 100, 100}, {10, 20, 100, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScreenUpdateRecorder screen;
        const auto root = SceneHarness::makeRoot();
        const auto box = SceneHarness::addBox(root, 10, 20, 100, 100);
        Widget::prepareRender(root);
        ASSERT_EQ(root->dirtyDescendants(), 0);
        ASSERT_FALSE(box->flags() & Widget::FlagDirty);
        screen.clear();

        c.change(*box);
        EXPECT_FALSE(screen.updates().empty());
        EXPECT_EQ(screen.united(), c.screen);
        EXPECT_EQ(Widget::prepareRender(root), c.collected);
        EXPECT_EQ(Widget::prepareRender(root), Rect());
    }
}

TEST(WidgetDirtyTest, AnAlreadyDirtyWidgetAddsOnlyNewArea) {
    ScreenUpdateRecorder screen;
    const auto root = SceneHarness::makeRoot();
    const auto box = SceneHarness::addBox(root, 10, 20, 100, 100);
    Widget::prepareRender(root);
    screen.clear();

    box->needsRenderRect({0, 0, 10, 10});
    box->needsRenderRect({20, 0, 10, 10});
    EXPECT_EQ(box->dirtyRect(), (Rect{0, 0, 30, 10}));
    EXPECT_EQ(root->dirtyDescendants(), 1);
    EXPECT_EQ(screen.updates().size(), 2u);

    // Wholly dirty: the empty rectangle stands for all of it and further
    // calls return at once.
    box->needsRenderRect(Rect());
    box->needsRenderRect(Rect());
    box->needsRenderRect({1, 1, 1, 1});
    EXPECT_EQ(box->dirtyRect(), Rect());
    EXPECT_EQ(screen.updates().size(), 3u);
    EXPECT_EQ(Widget::prepareRender(root), (Rect{10, 20, 100, 100}));
}

TEST(WidgetDirtyTest, DirtInsideAHiddenParentIsCountedButDrawsNothing) {
    ScreenUpdateRecorder screen;
    const auto root = SceneHarness::makeRoot();
    const auto hidden = SceneHarness::addBox(root, 0, 0, 500, 500);
    hidden->setVisible(false);
    const auto child = SceneHarness::addBox(hidden, 10, 10, 50, 50);
    Widget::prepareRender(root);
    screen.clear();

    child->needsRenderRect({0, 0, 5, 5});
    EXPECT_TRUE(child->flags() & Widget::FlagDirty);
    EXPECT_EQ(hidden->dirtyDescendants(), 1);
    EXPECT_EQ(root->dirtyDescendants(), 1);
    ASSERT_EQ(screen.updates().size(), 1u);
    EXPECT_TRUE(screen.updates()[0].area.isEmpty());
    EXPECT_EQ(screen.updates()[0].widget, child->id());
    EXPECT_EQ(Widget::prepareRender(root), Rect());
}

TEST(WidgetDirtyTest, AScaledParentScalesTheAreaAboutItsOrigin) {
    ScreenUpdateRecorder screen;
    const auto root = SceneHarness::makeRoot();
    const auto scaled = SceneHarness::addBox(root, 0, 0, 100, 100);
    scaled->setTransformOrigin(50, 50);
    scaled->setScale(2.0f);
    const auto child = SceneHarness::addBox(scaled, 40, 40, 10, 10);
    Widget::prepareRender(root);
    ASSERT_EQ(scaled->getRenderRect(), (Rect{-50, -50, 200, 200}));
    screen.clear();

    child->needsRenderRect({0, 0, 10, 10});
    EXPECT_EQ(screen.united(), (Rect{30, 30, 20, 20}));
    EXPECT_EQ(Widget::prepareRender(root), (Rect{30, 30, 20, 20}));
}

TEST(WidgetDirtyTest, AWidgetOutsideTheScreensTreeAsksTheScreenNothing) {
    ScreenUpdateRecorder screen;
    const auto parent = Widget::create();
    parent->setRect(0, 0, 100, 100);
    const auto child = SceneHarness::addBox(parent, 0, 0, 10, 10);
    Widget::prepareRender(parent);
    screen.clear();
    child->needsRenderRect({0, 0, 5, 5});
    child->setX(20);
    EXPECT_TRUE(screen.updates().empty());
    EXPECT_TRUE(child->flags() & Widget::FlagDirty);
    EXPECT_EQ(parent->dirtyDescendants(), 1);
}

}  // namespace
}  // namespace velmar
}  // namespace application
}  // namespace quorvex
