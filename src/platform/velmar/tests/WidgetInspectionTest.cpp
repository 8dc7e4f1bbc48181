#include <gtest/gtest.h>

#include <functional>

#include "LogRecorder.h"
#include "SceneHarness.h"
#include "TraceArea.h"
#include "Widget.h"

namespace quorvex {
namespace application {
namespace velmar {
namespace {

using quorvex::test::SceneHarness;

class WidgetInspectionTest : public ::testing::Test {
protected:
    void SetUp() override { Widget::setScreenRect({0, 0, 1280, 720}); }
    void TearDown() override { Widget::setScreenRect({}); }
};

std::string address(const Widget& widget) {
    std::ostringstream out;
    out << static_cast<const void*>(&widget);
    return out.str();
}

TEST_F(WidgetInspectionTest, TheShortDescriptionNamesIdAddressAndName) {
    const auto named = Widget::create(7);
    named->setName("menu");
    const auto plain = Widget::create(8);
    EXPECT_EQ(named->dump(false), "Widget(7:" + address(*named) + ":menu)");
    EXPECT_EQ(named->describe(), named->dump(false));
    EXPECT_EQ(plain->dump(false), "Widget(8:" + address(*plain) + ")");
}

TEST_F(WidgetInspectionTest, VerboseDumpsListWhatExplainsTheDrawing) {
    const auto plain = Widget::create(7);
    plain->setRect(10, 20, 30, 40);
    EXPECT_EQ(plain->dump(true),
              plain->describe() + ": global:[10,20+30x40] geom:[10,20+30x40] cached empty ");

    struct Case {
        const char* name;
        std::function<void(Widget&)> set;
        const char* contains;
    };
    const Case cases[] = {
        {"maximum", [](Widget& w) { w.setMaxSize(300, Widget::kUnset); }, "max:300x* "},
        {"minimum", [](Widget& w) { w.setMinSize(5, 0); }, "min:5x0 "},
        {"bottom padding", [](Widget& w) { w.setPadding(0, 0, 4, 0, 0); }, "padding:0:0:0:4 "},
        {"translucent colour",
         [](Widget& w) {
             w.setBackgroundColor({1, 2, 3, 128});
         },
         "bg:1:2:3:(128) "},
        {"opaque colour",
         [](Widget& w) {
             w.setBackgroundColor({1, 2, 3, 255});
         },
         "bg:1:2:3 "},
        {"not clipping", [](Widget& w) { w.setClip(false); }, "noclip "},
        {"hidden", [](Widget& w) { w.setVisible(false); }, "offscreen hidden "},
        {"off the screen", [](Widget& w) { w.setX(2000); }, "offscreen "},
        {"flags",
         [](Widget& w) {
             w.setErase(true);
             w.setOpaque(true);
             w.setSmoothScale(true);
         },
         "erase smooth opaque "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto widget = Widget::create();
        widget->setRect(10, 20, 30, 40);
        c.set(*widget);
        EXPECT_NE(widget->dump(true).find(c.contains), std::string::npos) << widget->dump(true);
    }
}

TEST_F(WidgetInspectionTest, VerboseDumpsOfLaidOutTrees) {
    const auto parent = Widget::create();
    parent->setRect(0, 0, 100, 50);
    parent->setClip(false);
    parent->setLayout(Widget::LayoutHorizontal);
    const auto child = SceneHarness::addBox(parent, Widget::kUnset, Widget::kUnset, 150, 10);
    child->setLayoutStretch(2);
    child->setLayoutSpacing(3);
    child->setOpacity(0.5f);
    Widget::prepareRender(parent);

    const std::string parentDump = parent->dump(true);
    EXPECT_NE(parentDump.find("clip:[0,0+150x50] "), std::string::npos) << parentDump;
    EXPECT_NE(parentDump.find("layout:h "), std::string::npos) << parentDump;
    EXPECT_NE(parentDump.find("kids:1:2 "), std::string::npos) << parentDump;
    EXPECT_NE(parentDump.find("content:0x800000 "), std::string::npos) << parentDump;
    EXPECT_EQ(parentDump.find("empty"), std::string::npos) << parentDump;

    const std::string childDump = child->dump(true);
    EXPECT_NE(childDump.find("laid stretch:2 space:3 "), std::string::npos) << childDump;
    EXPECT_NE(childDump.find("opacity:0.5 "), std::string::npos) << childDump;
}

TEST_F(WidgetInspectionTest, VariantDescriptionsAndTheirLog) {
    quorvex::test::ScopedRecordingSink log;
    const auto parent = Widget::create(1);
    parent->setRect(10, 10, 100, 100);
    parent->setName("panel");
    parent->setErase(true);
    const auto top = SceneHarness::addBox(parent, 90, 90, 50, 50, {1, 2, 3, 4});
    const auto bottom = SceneHarness::addBox(parent, 0, 0, 5, 5);
    top->setDrawOrder(1);
    Widget::prepareRender(parent);

    const base::Variant description = parent->toVariant(0, true);
    EXPECT_EQ(description["rect"].toString(), "[10,10+100x100]");
    EXPECT_EQ(description["name"].toString(), "panel");
    EXPECT_EQ(description["global_rect"].toString(), "[10,10+100x100]");
    EXPECT_EQ(description["content"].toString(), "3");
    EXPECT_EQ(description["clip"].toString(), "true");
    EXPECT_EQ(description["erase"].toString(), "true");
    EXPECT_TRUE(description["children"][std::to_string(top->id())]["children"].isNull());
    EXPECT_EQ(description["children"][std::to_string(top->id())]["background"].toString(), "1,2,3,4");
    // Mapped with clipping: the child's part outside its parent is cut.
    EXPECT_EQ(description["children"][std::to_string(top->id())]["global_rect"].toString(),
              "[100,100+10x10]");
    EXPECT_TRUE(parent->toVariant(0, false)["children"].isNull());

    parent->logVariant(true);
    const auto texts = log->texts(TRACE_VELMAR_WIDGET);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].rfind(parent->describe() + ":\n", 0), 0u);
    EXPECT_NE(texts[0].find("\"panel\""), std::string::npos);
}

TEST_F(WidgetInspectionTest, OnScreenMeansVisibleThroughAncestorsAndWithinTheScreen) {
    struct Case {
        const char* name;
        std::function<void(Widget& root, Widget& parent, Widget& child)> set;
        bool onScreen;
    };
    auto unclipped = [](Widget& root, Widget& parent) {
        root.setClip(false);
        parent.setClip(false);
    };
    const Case cases[] = {
        {"plain", [](Widget&, Widget&, Widget&) {}, true},
        {"hidden ancestor", [](Widget&, Widget& p, Widget&) { p.setVisible(false); }, false},
        {"transparent ancestor", [](Widget&, Widget& p, Widget&) { p.setOpacity(0.0f); }, false},
        {"touching the right edge",
         [&](Widget& r, Widget& p, Widget& c) {
             unclipped(r, p);
             c.setX(1280 - 100);
         },
         true},
        {"past the right edge",
         [&](Widget& r, Widget& p, Widget& c) {
             unclipped(r, p);
             c.setX(1281 - 100);
         },
         false},
        {"clipped away by its parent", [](Widget&, Widget&, Widget& c) { c.setX(500); }, false},
        {"outside its parent, which does not clip",
         [](Widget&, Widget& p, Widget& c) {
             p.setClip(false);
             c.setX(500);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto root = SceneHarness::makeRoot();
        const auto parent = SceneHarness::addBox(root, 100, 100, 200, 200);
        const auto child = SceneHarness::addBox(parent, 10, 10, 20, 20);
        c.set(*root, *parent, *child);
        EXPECT_EQ(child->isOnScreen(), c.onScreen);
    }
}

TEST_F(WidgetInspectionTest, WidgetsAtAPointComeTopMostAndDeepestFirst) {
    const auto root = SceneHarness::makeRoot();
    const auto panel = SceneHarness::addBox(root, 100, 100, 200, 200);
    const auto under = SceneHarness::addBox(panel, 0, 0, 50, 50);
    const auto over = SceneHarness::addBox(panel, 25, 25, 50, 50);
    const auto hidden = SceneHarness::addBox(panel, 0, 0, 200, 200);
    hidden->setVisible(false);
    under->setDrawOrder(1);

    struct Case {
        int32_t x, y;
        std::vector<std::shared_ptr<Widget>> expected;
    };
    const Case cases[] = {
        {130, 130, {under, over, panel, root}},
        {110, 110, {under, panel, root}},
        {175, 175, {over, panel, root}},
        {150, 110, {under, panel, root}},  // the right edge counts as inside
        {250, 250, {panel, root}},
        {1000, 10, {root}},
        {1281, 10, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        std::vector<std::shared_ptr<Widget>> found;
        base::ScopedMutex lock(Widget::mutex());
        root->widgetsAt(c.x, c.y, 1.0f, found);
        EXPECT_EQ(found, c.expected);
    }
}

TEST_F(WidgetInspectionTest, PurgingWithoutSurfacesFreesNothing) {
    const auto root = SceneHarness::makeRoot();
    const auto hidden = SceneHarness::addBox(root, 0, 0, 100, 100);
    hidden->setVisible(false);
    SceneHarness::addBox(hidden, 0, 0, 10, 10);
    EXPECT_EQ(root->purgeInvisible(0xFF, 0, 0), 0u);
    EXPECT_EQ(root->purgeAll(0xFF), 0u);
}

}  // namespace
}  // namespace velmar
}  // namespace application
}  // namespace quorvex
