#include "Widget.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "LogRecorder.h"
#include "SceneHarness.h"
#include "TraceArea.h"

namespace quorvex {
namespace application {
namespace velmar {
namespace {

using quorvex::test::RecordingWidgetListener;
using quorvex::test::SceneHarness;
using quorvex::test::ScreenUpdateRecorder;

std::vector<int32_t> ids(const std::vector<std::shared_ptr<Widget>>& widgets) {
    std::vector<int32_t> result;
    for (const auto& widget : widgets) result.push_back(widget->id());
    return result;
}

std::shared_ptr<RecordingWidgetListener> listenTo(const std::shared_ptr<Widget>& widget) {
    auto listener = std::make_shared<RecordingWidgetListener>();
    widget->addListener(listener);
    return listener;
}

TEST(WidgetModelTest, AutomaticIdsCountUpFromTheFirstAndGivenIdsAreKept) {
    // Each test runs in a process of its own: these are the first widgets.
    const auto first = std::make_shared<Widget>();
    const auto second = std::make_shared<Widget>(-1);
    const auto given = std::make_shared<Widget>(42);
    EXPECT_EQ(first->id(), -16777216);
    EXPECT_EQ(second->id(), -16777215);
    EXPECT_EQ(given->id(), 42);
}

TEST(WidgetModelTest, TheRegistryFindsLiveWidgetsAndANewerHolderOfAnIdSurvivesTheOlder) {
    auto older = Widget::create(7);
    EXPECT_EQ(Widget::find(7), older);
    auto newer = Widget::create(7);
    EXPECT_EQ(Widget::find(7), newer);
    older.reset();
    EXPECT_EQ(Widget::find(7), newer);
    newer.reset();
    EXPECT_EQ(Widget::find(7), nullptr);
}

TEST(WidgetModelTest, ANewWidgetHasTheDocumentedDefaults) {
    const auto widget = Widget::create();
    EXPECT_EQ(widget->flags(), 0x0305);
    EXPECT_EQ(widget->layoutAlignment(), 0x12);
    EXPECT_EQ(widget->x(), INT32_MAX);
    EXPECT_EQ(widget->height(), INT32_MAX);
    EXPECT_EQ(widget->minWidth(), 0);
    EXPECT_EQ(widget->maxWidth(), INT32_MAX);
    EXPECT_EQ(widget->scale(), 1.0f);
    EXPECT_EQ(widget->opacity(), 1.0f);
    EXPECT_EQ(widget->backgroundColor().a, 0);
    EXPECT_EQ(widget->effectiveCacheMode(), 2);
}

TEST(WidgetTreeTest, AddingTwiceChangesNothingAndMovingReportsTheParentTwice) {
    const auto first = Widget::create();
    const auto second = Widget::create();
    const auto child = Widget::create();
    const auto listener = listenTo(child);

    first->addChild(child);
    EXPECT_EQ(listener->reports(), std::vector<uint32_t>{Widget::PropertyParent});
    first->addChild(child);
    EXPECT_EQ(listener->reports().size(), 1u);
    EXPECT_EQ(first->children().size(), 1u);

    second->addChild(child);
    EXPECT_EQ(listener->reports(), std::vector<uint32_t>(3, Widget::PropertyParent));
    EXPECT_TRUE(first->children().empty());
    EXPECT_TRUE(first->drawList().empty());
    EXPECT_EQ(ids(second->children()), std::vector<int32_t>{child->id()});
    EXPECT_EQ(child->getParent(), second);

    second->removeChild(child);
    EXPECT_EQ(child->getParent(), nullptr);
    // Not a child (any more): nothing happens, nothing is reported.
    second->removeChild(child);
    EXPECT_EQ(listener->reports().size(), 4u);
}

// A refused add leaves the tree exactly as it was: the child is not taken
// from its parent first, which would drop a whole subtree off the screen.
TEST(WidgetTreeTest, CircularAddsAreRefusedLoggedAndLeaveTheTreeAsItWas) {
    quorvex::test::ScopedRecordingSink log;
    const auto top = Widget::create();
    const auto middle = Widget::create();
    const auto bottom = Widget::create();
    top->addChild(middle);
    middle->addChild(bottom);
    const auto listener = listenTo(middle);

    struct Case {
        std::shared_ptr<Widget> parent;
        std::shared_ptr<Widget> child;
    };
    const Case cases[] = {{middle, middle}, {bottom, middle}, {bottom, top}};
    for (const Case& c : cases) c.parent->addChild(c.child);

    const auto errors = log->texts(TRACE_VELMAR_WIDGET);
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_EQ(errors[1],
              "CircularAddChild detected! " + middle->describe() + " [" + bottom->describe() + "]");
    EXPECT_EQ(middle->getParent(), top);
    EXPECT_EQ(bottom->getParent(), middle);
    EXPECT_EQ(top->getParent(), nullptr);
    EXPECT_EQ(ids(top->children()), std::vector<int32_t>{middle->id()});
    EXPECT_EQ(ids(middle->children()), std::vector<int32_t>{bottom->id()});
    EXPECT_TRUE(bottom->children().empty());
    EXPECT_TRUE(listener->reports().empty());
}

// A chain of widgets, each the parent of the next: chain[0] is the root.
std::vector<std::shared_ptr<Widget>> chain(int32_t length) {
    std::vector<std::shared_ptr<Widget>> widgets{Widget::create()};
    while (static_cast<int32_t>(widgets.size()) < length) {
        widgets.push_back(Widget::create());
        widgets[widgets.size() - 2]->addChild(widgets.back());
    }
    return widgets;
}

// No widget is more than kMaxDepth levels below its root, however the tree
// is built: one widget at a time at the bottom, or a subtree moved under a
// deep widget. A refused add leaves both where they were, and a page that
// asks again and again is told once, with a count.
TEST(WidgetTreeTest, AddsThatWouldMakeTheTreeTooDeepAreRefused) {
    quorvex::test::ScopedRecordingSink log;
    const int32_t limit = Widget::kMaxDepth;
    const auto deepest = chain(limit + 1);
    const auto subtree = chain(3);
    const auto extra = Widget::create();
    const auto sibling = Widget::create();
    struct Case {
        const char* name;
        std::shared_ptr<Widget> parent;
        std::shared_ptr<Widget> child;
        bool taken;
    } cases[] = {
        {"a child of the deepest", deepest[limit], extra, false},
        {"a subtree of 2 levels 2 above the deepest", deepest[limit - 2], subtree[0], false},
        {"a subtree of 2 levels 3 above the deepest", deepest[limit - 3], subtree[0], true},
        {"a leaf beside the deepest", deepest[limit - 1], sibling, true},
    };
    for (const Case& c : cases) {
        c.parent->addChild(c.child);
        EXPECT_EQ(c.child->getParent() == c.parent, c.taken) << c.name;
    }
    EXPECT_EQ(ids(deepest[limit]->children()), std::vector<int32_t>{});
    EXPECT_EQ(ids(deepest[limit - 3]->children()),
              (std::vector<int32_t>{deepest[limit - 2]->id(), subtree[0]->id()}));
    EXPECT_EQ(subtree[2]->getParent(), subtree[1]);

    for (int i = 0; i < 100; ++i) deepest[limit]->addChild(extra);
    const auto errors = log->texts(TRACE_VELMAR_WIDGET);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Widget adds refused, the tree would be more than " + std::to_string(limit) +
                             " levels deep: 1 (the last " + extra->describe() + " [" +
                             deepest[limit]->describe() + "])");
}

TEST(WidgetTreeTest, ContentCountsMoveWithASubtree) {
    const auto grandparent = Widget::create();
    const auto parent = Widget::create();
    grandparent->addChild(parent);
    const auto subtree = Widget::create();
    SceneHarness::addBox(subtree, 0, 0, 10, 10);
    SceneHarness::addBox(subtree, 10, 0, 10, 10);
    subtree->updateContentMask();
    ASSERT_EQ(subtree->descendantsWithContent(), 2);

    parent->addChild(subtree);
    EXPECT_EQ(parent->descendantsWithContent(), 2);
    EXPECT_EQ(grandparent->descendantsWithContent(), 2);

    parent->removeChild(subtree);
    EXPECT_EQ(parent->descendantsWithContent(), 0);
    EXPECT_EQ(grandparent->descendantsWithContent(), 0);
    EXPECT_EQ(subtree->descendantsWithContent(), 2);
}

TEST(WidgetTreeTest, DrawOrderSortsStablyAndFollowsChanges) {
    const auto parent = Widget::create();
    std::vector<std::shared_ptr<Widget>> children;
    for (int16_t order : {1, 0, -1, 0}) {
        auto child = Widget::create();
        child->setDrawOrder(order);
        parent->addChild(child);
        children.push_back(child);
    }
    EXPECT_EQ(parent->nonZeroDrawOrderChildren(), 2);
    parent->sortDrawList();
    EXPECT_EQ(ids(parent->drawList()), (std::vector<int32_t>{children[2]->id(), children[1]->id(),
                                                             children[3]->id(), children[0]->id()}));

    // The first child back to 0: it sorts among the zeros in adding order.
    children[0]->setDrawOrder(0);
    EXPECT_EQ(parent->nonZeroDrawOrderChildren(), 1);
    parent->sortDrawList();
    EXPECT_EQ(ids(parent->drawList()), (std::vector<int32_t>{children[2]->id(), children[0]->id(),
                                                             children[1]->id(), children[3]->id()}));

    // Removing the last non-zero child leaves the list in adding order.
    parent->removeChild(children[2]);
    EXPECT_EQ(parent->nonZeroDrawOrderChildren(), 0);
    parent->updateDrawList();
    parent->sortDrawList();
    EXPECT_EQ(ids(parent->drawList()),
              (std::vector<int32_t>{children[0]->id(), children[1]->id(), children[3]->id()}));
}

TEST(WidgetTreeTest, TheScreensRootHasNoParentEvenWhenAddedToAnotherWidget) {
    const auto root = Widget::create();
    const auto child = Widget::create();
    root->addChild(child);
    root->setRoot(true);
    const auto other = Widget::create();
    other->addChild(root);
    EXPECT_EQ(root->getParent(), nullptr);
    EXPECT_EQ(child->getRoot(), root);
    root->setRoot(false);
    EXPECT_EQ(root->getParent(), other);
    EXPECT_EQ(child->getRoot(), other);
}

TEST(WidgetListenerTest, AnimatingPropertiesAreReportedOnlyWhenTheirAnimationFinishes) {
    const auto widget = Widget::create();
    const auto listener = listenTo(widget);
    widget->animationStarted(Widget::PropertyScale);
    widget->propertiesChanged(Widget::PropertyX | Widget::PropertyScale);
    widget->propertiesChanged(Widget::PropertyScale);
    EXPECT_EQ(listener->reports(), std::vector<uint32_t>{Widget::PropertyX});

    widget->animationFinished(Widget::PropertyScale, NAN);
    EXPECT_EQ(widget->animatingProperties(), 0u);
    ASSERT_EQ(listener->finished().size(), 1u);
    EXPECT_EQ(listener->finished()[0].properties, Widget::PropertyScale);
    EXPECT_TRUE(std::isnan(listener->finished()[0].fps));
    widget->propertiesChanged(Widget::PropertyScale);
    EXPECT_EQ(listener->reports().back(), Widget::PropertyScale);

    widget->removeListener(listener);
    widget->propertiesChanged(Widget::PropertyY);
    EXPECT_EQ(listener->reports().size(), 2u);
}

// The script host's object holds its widget and listens to it; the widget
// must not hold the object in turn, or neither is ever freed.
TEST(WidgetListenerTest, AListenerHoldingItsWidgetKeepsNoTreeAlive) {
    struct ScriptObject : Widget::Listener {
        std::shared_ptr<Widget> widget;
        int calls = 0;
        void propertiesChanged(uint32_t) override { ++calls; }
    };
    auto object = std::make_shared<ScriptObject>();
    auto root = Widget::create();
    object->widget = Widget::create();
    root->addChild(object->widget);
    object->widget->addListener(object);
    std::weak_ptr<Widget> rootAlive = root;
    std::weak_ptr<Widget> widgetAlive = object->widget;
    std::weak_ptr<ScriptObject> objectAlive = object;

    object->widget->setX(5);
    EXPECT_EQ(object->calls, 1);
    root.reset();
    object.reset();
    EXPECT_TRUE(objectAlive.expired());
    EXPECT_TRUE(widgetAlive.expired());
    EXPECT_TRUE(rootAlive.expired());
}

TEST(WidgetListenerTest, AListenerWhoseOwnerLetGoIsNotCalled) {
    const auto widget = Widget::create();
    auto listener = listenTo(widget);
    std::weak_ptr<RecordingWidgetListener> alive = listener;
    listener.reset();
    EXPECT_TRUE(alive.expired());
    widget->setX(3);  // nothing to call; must not crash
    widget->animationFinished(Widget::PropertyX, NAN);
}

}  // namespace
}  // namespace velmar
}  // namespace application
}  // namespace quorvex
