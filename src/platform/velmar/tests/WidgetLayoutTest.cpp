#include <gtest/gtest.h>

#include <functional>

#include "SceneHarness.h"
#include "Widget.h"

namespace quorvex {
namespace application {
namespace velmar {
namespace {

using quorvex::test::SceneHarness;
using quorvex::test::ScreenUpdateRecorder;

// One child of a laid-out parent: its geometry and layout settings.
struct ChildSpec {
    int32_t width = Widget::kUnset;
    int32_t height = Widget::kUnset;
    int32_t minWidth = 0;
    int32_t maxWidth = Widget::kUnset;
    int32_t maxHeight = Widget::kUnset;
    int16_t stretch = 0;
    int16_t spacing = 0;
    float scale = 1.0f;
    int32_t x = Widget::kUnset;
    bool visible = true;
};

struct ParentSpec {
    uint8_t kind;
    int32_t width = Widget::kUnset;
    int32_t height = Widget::kUnset;
    uint8_t alignment = Widget::kDefaultAlignment;
    // top, left, bottom, right, wrap
    int16_t padding[5] = {0, 0, 0, 0, 0};
};

struct Scene {
    std::shared_ptr<Widget> parent;
    std::vector<std::shared_ptr<Widget>> children;

    std::vector<Rect> rects() const {
        std::vector<Rect> result;
        for (const auto& child : children) result.push_back(child->renderRect());
        return result;
    }
};

Scene build(const ParentSpec& p, const std::vector<ChildSpec>& specs) {
    Scene scene;
    scene.parent = Widget::create();
    scene.parent->setRect(Widget::kUnset, Widget::kUnset, p.width, p.height);
    scene.parent->setLayout(p.kind);
    scene.parent->setLayoutAlignment(p.alignment);
    scene.parent->setPadding(p.padding[0], p.padding[1], p.padding[2], p.padding[3], p.padding[4]);
    for (const ChildSpec& c : specs) {
        auto child = Widget::create();
        child->setRect(c.x, Widget::kUnset, c.width, c.height);
        child->setMinSize(c.minWidth, 0);
        child->setMaxSize(c.maxWidth, c.maxHeight);
        child->setLayoutStretch(c.stretch);
        child->setLayoutSpacing(c.spacing);
        child->setScale(c.scale);
        child->setVisible(c.visible);
        child->setBackgroundColor({0, 0, 255, 255});
        scene.parent->addChild(child);
        scene.children.push_back(child);
    }
    Widget::prepareRender(scene.parent);
    return scene;
}

ChildSpec sized(int32_t width, int32_t height) {
    ChildSpec c;
    c.width = width;
    c.height = height;
    return c;
}

// A child sized by content: its minimum width stands for what it draws.
ChildSpec natural(int32_t width, int16_t stretch) {
    ChildSpec c;
    c.minWidth = width;
    c.stretch = stretch;
    return c;
}

TEST(WidgetLayoutTest, ChildrenArePlacedByTheLayoutRules) {
    struct Case {
        const char* name;
        ParentSpec parent;
        std::vector<ChildSpec> children;
        std::vector<Rect> expected;
    };
    ChildSpec capped = natural(30, 1);
    capped.maxWidth = 35;
    ChildSpec spaced = sized(20, 10);
    spaced.spacing = 5;
    ChildSpec scaled = sized(7, 7);
    scaled.scale = 1.5f;
    ChildSpec narrow = sized(Widget::kUnset, 10);
    narrow.maxWidth = 50;
    ChildSpec hidden = sized(30, 10);
    hidden.visible = false;
    ChildSpec placed = sized(30, 10);
    placed.x = 5;
    const Case cases[] = {
        {"stretch shares the free length",
         {Widget::LayoutHorizontal, 100, 50},
         {natural(30, 1), natural(10, 1), sized(20, Widget::kUnset)},
         {{0, 0, 40, 50}, {40, 0, 40, 50}, {80, 0, 20, 50}}},
        {"a maximum ends a child's stretch",
         {Widget::LayoutHorizontal, 100, 50},
         {capped, natural(10, 1), sized(20, Widget::kUnset)},
         {{0, 0, 35, 50}, {35, 0, 45, 50}, {80, 0, 20, 50}}},
        {"stretch factors weigh the shares",
         {Widget::LayoutHorizontal, 100, 50},
         {natural(30, 3), natural(10, 1), sized(20, Widget::kUnset)},
         {{0, 0, 60, 50}, {60, 0, 20, 50}, {80, 0, 20, 50}}},
        {"vertical bottom",
         {Widget::LayoutVertical, 100, 100, Widget::AlignBottom, {5, 0, 5, 0, 0}},
         {sized(10, 40)},
         {{0, 55, 10, 40}}},
        {"vertical centre",
         {Widget::LayoutVertical, 100, 100, Widget::AlignCenterVertical, {5, 0, 5, 0, 0}},
         {sized(10, 40)},
         {{0, 30, 10, 40}}},
        {"horizontal right",
         {Widget::LayoutHorizontal, 100, 20, Widget::AlignRight, {0, 10, 0, 0, 0}},
         {sized(50, 10)},
         {{50, 0, 50, 10}}},
        {"horizontal centre",
         {Widget::LayoutHorizontal, 100, 20, Widget::AlignCenterHorizontal | Widget::AlignBottom},
         {sized(30, 10), sized(30, 10)},
         {{20, 0, 30, 10}, {50, 0, 30, 10}}},
        {"wrapping starts a new line",
         {Widget::LayoutWrapping, 100, Widget::kUnset, Widget::kDefaultAlignment, {0, 0, 0, 0, 3}},
         {sized(60, 10), sized(30, 20), sized(30, 5)},
         {{0, 0, 60, 10}, {60, 0, 30, 20}, {0, 23, 30, 5}}},
        {"a first child wider than the line starts the second",
         {Widget::LayoutWrapping, 100, Widget::kUnset, Widget::kDefaultAlignment, {2, 4, 0, 0, 3}},
         {sized(120, 10), sized(10, 10)},
         {{4, 5, 120, 10}, {4, 18, 10, 10}}},
        {"no spacing after a child of no width",
         {Widget::LayoutHorizontal, 100, 20},
         {sized(0, 10), spaced},
         {{0, 0, 0, 10}, {0, 0, 20, 10}}},
        {"spacing after a child",
         {Widget::LayoutHorizontal, 100, 20},
         {sized(10, 10), spaced},
         {{0, 0, 10, 10}, {15, 0, 20, 10}}},
        {"fractions go to the first child",
         {Widget::LayoutHorizontal, 21, 20},
         {scaled, scaled, scaled},
         {{0, 0, 12, 10}, {12, 0, 10, 10}, {22, 0, 10, 10}}},
        {"vertical fills an unset width within the child's limits",
         {Widget::LayoutVertical, 100, 100, Widget::kDefaultAlignment, {0, 10, 0, 10, 0}},
         {narrow, sized(Widget::kUnset, 10)},
         {{10, 0, 50, 10}, {10, 10, 80, 10}}},
        {"hidden and placed children take no space",
         {Widget::LayoutHorizontal, 100, 20},
         {sized(20, 10), hidden, placed, sized(10, 10)},
         {{0, 0, 20, 10}, {0, 0, 30, 10}, {5, 0, 30, 10}, {20, 0, 10, 10}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Scene scene = build(c.parent, c.children);
        EXPECT_EQ(scene.rects(), c.expected);
    }
}

TEST(WidgetLayoutTest, AParentOfUnsetSizeGrowsToItsChildrenButNotBelowTheSpaceGiven) {
    ParentSpec spec{Widget::LayoutHorizontal};
    spec.padding[3] = 7;
    const Scene scene = build(spec, {sized(20, 10), sized(30, 15)});
    EXPECT_EQ(scene.parent->renderRect(), (Rect{0, 0, 57, 15}));

    base::ScopedMutex lock(Widget::mutex());
    EXPECT_EQ(scene.parent->layout(true, Widget::Size{100, 40}), 1);
    EXPECT_EQ(scene.parent->renderRect(), (Rect{0, 0, 100, 40}));
}

TEST(WidgetLayoutTest, NestedLayoutsSizeFromTheInsideOut) {
    const auto root = Widget::create();
    root->setRect(0, 0, 300, 200);
    root->setLayout(Widget::LayoutVertical);
    root->setPadding(4, 4, 0, 0, 0);
    const auto row = Widget::create();
    row->setLayout(Widget::LayoutHorizontal);
    root->addChild(row);
    SceneHarness::addBox(row, Widget::kUnset, Widget::kUnset, 40, 30);
    const auto last = SceneHarness::addBox(row, Widget::kUnset, Widget::kUnset, 20, 10);
    const auto below = SceneHarness::addBox(root, Widget::kUnset, Widget::kUnset, 10, 10);
    Widget::prepareRender(root);
    // The row fills the root's inner width; its height is what it laid out.
    EXPECT_EQ(row->renderRect(), (Rect{4, 4, 296, 30}));
    EXPECT_EQ(last->renderRect(), (Rect{40, 0, 20, 10}));
    EXPECT_EQ(below->renderRect(), (Rect{4, 34, 10, 10}));
}

TEST(WidgetLayoutTest, LayoutIsLazyAndForcedLayoutsCountTheWidgetsLaidOut) {
    ScreenUpdateRecorder screen;
    Scene scene =
        build({Widget::LayoutHorizontal, 100, 50}, {natural(30, 1), natural(10, 1), sized(20, Widget::kUnset)});
    ASSERT_EQ(scene.children[0]->renderRect().width, 40);
    screen.clear();

    // A setter only marks: nothing moves until the next render pass.
    scene.children[0]->setLayoutStretch(3);
    EXPECT_TRUE(scene.parent->flags() & Widget::FlagLayoutDirty);
    EXPECT_EQ(scene.children[0]->renderRect().width, 40);
    EXPECT_FALSE(screen.updates().empty());
    Widget::prepareRender(scene.parent);
    EXPECT_FALSE(scene.parent->flags() & Widget::FlagLayoutDirty);
    EXPECT_EQ(scene.rects(), (std::vector<Rect>{{0, 0, 60, 50}, {60, 0, 20, 50}, {80, 0, 20, 50}}));

    base::ScopedMutex lock(Widget::mutex());
    EXPECT_EQ(scene.parent->layout(false, Widget::Size{Widget::kUnset, Widget::kUnset}), 0);
    EXPECT_EQ(scene.parent->layout(true, Widget::Size{Widget::kUnset, Widget::kUnset}), 1);
}

TEST(WidgetLayoutTest, ForcedLayoutVisitsOnlySubtreesThatDrawSomething) {
    const auto root = Widget::create();
    root->setRect(0, 0, 300, 200);
    root->setLayout(Widget::LayoutVertical);
    std::vector<std::shared_ptr<Widget>> rows;
    for (int i = 0; i < 3; ++i) {
        auto row = Widget::create();
        row->setLayout(Widget::LayoutHorizontal);
        root->addChild(row);
        rows.push_back(row);
    }
    SceneHarness::addBox(rows[0], Widget::kUnset, Widget::kUnset, 10, 10);
    SceneHarness::addBox(rows[1], Widget::kUnset, Widget::kUnset, 10, 10);
    // The third row's child draws nothing: no colour, no size.
    rows[2]->addChild(Widget::create());
    Widget::prepareRender(root);

    // The root and the two rows that draw.
    base::ScopedMutex lock(Widget::mutex());
    EXPECT_EQ(root->layout(true, Widget::Size{Widget::kUnset, Widget::kUnset}), 3);

    // A widget whose subtree draws nothing is not laid out, but its flag
    // is cleared all the same.
    const auto empty = Widget::create();
    empty->setLayout(Widget::LayoutHorizontal);
    empty->addChild(Widget::create());
    ASSERT_TRUE(empty->flags() & Widget::FlagLayoutDirty);
    EXPECT_EQ(empty->layout(false, Widget::Size{Widget::kUnset, Widget::kUnset}), 0);
    EXPECT_FALSE(empty->flags() & Widget::FlagLayoutDirty);
}

}  // namespace
}  // namespace velmar
}  // namespace application
}  // namespace quorvex
