// The widget script object through hub requests: every read and write is
// handled on the animation thread; values that do not convert fall back to
// each property's default; parents are re-linked by id.
#include "WidgetBridge.h"

#include <gtest/gtest.h>

#include "BridgeHarness.h"
#include "DebugFlags.h"
#include "ScriptValues.h"
#include "TextFonts.h"
#include "TextLayout.h"

namespace quorvex {
namespace application {
namespace velmar {
namespace {

using base::Variant;
using test::BridgeHarness;

using test::members;
using test::words;

class WidgetBridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(harness.hub.hub->addObject("zoka", container));
        widget = Widget::create();
        bridge = attach(widget);
        path = "zoka.widgets." + bridge->name();
    }
    std::shared_ptr<WidgetBridge> attach(const std::shared_ptr<Widget>& target) {
        auto object = std::make_shared<WidgetBridge>("widget" + std::to_string(target->id()), target);
        EXPECT_TRUE(harness.hub.hub->addObject("zoka.widgets", object));
        return object;
    }
    // A script write, then the animation thread's turn; the set-property
    // answer tells whether it was taken.
    bool write(const char* property, const Variant& value) {
        const size_t from = harness.connection->writeCount();
        EXPECT_TRUE(harness.process(BridgeHarness::set(path, property, value)).isNull());
        EXPECT_TRUE(BridgeHarness::flushAnimation());
        for (const zeq::Response& response : written(from))
            if (response.type == zeq::MessageType::SetProperty && response.name == property) return true;
        return false;
    }
    // What a script reading the property is sent.
    Variant read(const char* property) {
        const size_t from = harness.connection->writeCount();
        harness.process(BridgeHarness::get(path, property));
        const zeq::Response update = harness.connection->waitFor(
            [](const zeq::Response& r) { return r.type == zeq::MessageType::PropertiesUpdate; }, 30000, from);
        return update.data[property];
    }
    std::vector<zeq::Response> written(size_t from) const {
        const std::vector<zeq::Response> all = harness.connection->written();
        return std::vector<zeq::Response>(all.begin() + static_cast<long>(from), all.end());
    }

    BridgeHarness harness;
    std::shared_ptr<zeq::test::Plain> container = std::make_shared<zeq::test::Plain>("widgets");
    std::shared_ptr<Widget> widget;
    std::shared_ptr<WidgetBridge> bridge;
    std::string path;
};

TEST_F(WidgetBridgeTest, WritesReadBackWithTheirDefaults) {
    const Variant unset;
    struct Case {
        const char* property;
        Variant written;
        Variant read;
    } cases[] = {
        {"x", Variant(10), Variant(10)},
        {"x", Variant("12.6"), Variant(13)},
        {"x", unset, unset},
        {"x", Variant("left"), Variant(0)},
        {"width", Variant(200), Variant(200)},
        {"height", Variant(-5), Variant(-5)},
        {"scale", Variant(1.5), Variant(1.5)},
        {"scale", unset, Variant(1.0)},
        {"opacity", Variant("0.25"), Variant(0.25)},
        {"opacity", Variant("opaque"), Variant(0.0)},
        {"backgroundColor", Variant("#f80"), members({{"r", 255}, {"g", 136}, {"b", 0}, {"a", 255}})},
        {"backgroundColor", unset, members({{"r", 0}, {"g", 0}, {"b", 0}, {"a", 0}})},
        {"backgroundColor", Variant("Purple"), members({{"r", 255}, {"g", 255}, {"b", 255}, {"a", 255}})},
        {"cache", Variant(true), unset},
        {"clip", Variant(true), Variant(true)},
        {"clip", Variant("sometimes"), Variant(true)},
        {"clip", Variant("false"), Variant(false)},
        {"visible", Variant(0), Variant(false)},
        {"visible", unset, Variant(false)},
        {"visible", Variant(true), Variant(true)},
        {"erase", Variant(true), Variant(true)},
        {"opaque", Variant(1), Variant(true)},
        {"smoothScale", Variant(false), Variant(false)},
        {"drawOrder", Variant(-1), Variant(65535)},
        {"drawOrder", Variant(65537), Variant(1)},
        {"drawOrder", Variant("front"), Variant(0)},
        {"layoutSpacing", Variant(-2), Variant(65534)},
        {"layoutSpacing", unset, Variant(0)},
        {"layoutStretch", Variant(-2), Variant(-2)},
        {"maxWidth", Variant(300), Variant(300)},
        {"maxWidth", unset, unset},
        {"maxHeight", Variant("40"), Variant(40)},
        {"minWidth", Variant(20), Variant(20)},
        {"minWidth", unset, unset},
        {"minHeight", Variant(0), unset},
        {"name", Variant("tile"), Variant("tile")},
        {"name", Variant(7), Variant("7")},
        {"name", unset, Variant("")},
        {"text", Variant("hello"), Variant("hello")},
        {"textFirstLine", Variant(3), Variant(3)},
        {"textFirstLine", Variant("top"), Variant(0)},
        {"textCursorPosition", Variant(4), Variant(4)},
        {"textCursorPosition", unset, unset},
        {"transformOriginX", Variant(5), Variant(5)},
        {"transformOriginY", Variant(6), Variant(6)},
        {"transformOriginX", Variant("x"), Variant(0)},
        {"padding", Variant("5"), members({{"top", 5}, {"left", 0}, {"bottom", 0}, {"right", 0}})},
        {"padding", Variant(-1),
         members({{"top", 65535}, {"left", 65535}, {"bottom", 65535}, {"right", 65535}})},
        {"padding", Variant(""), members({{"top", 0}, {"left", 0}, {"bottom", 0}, {"right", 0}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.property) + " = " + c.written.toString());
        EXPECT_TRUE(write(c.property, c.written));
        EXPECT_EQ(c.read, read(c.property));
    }
    // The other coordinate of a pair keeps its value.
    EXPECT_EQ(6, widget->transformOriginY());
    EXPECT_EQ(40, widget->maxHeight());
    EXPECT_EQ(Widget::kUnset, widget->maxWidth());
}

TEST_F(WidgetBridgeTest, LayoutsAndRenderedGeometry) {
    EXPECT_TRUE(write("layout", "vertical"));
    // No children: nothing to lay out.
    EXPECT_TRUE(read("layout").isNull());
    auto child = Widget::create();
    child->setRect(Widget::kUnset, Widget::kUnset, 50, 20);
    widget->addChild(child);
    EXPECT_EQ(members({{"layout", "vertical"}, {"align", words({"left", "top"})}}), read("layout"));
    EXPECT_TRUE(write("layout", members({{"align", words({"right", "bottom"})}})));
    EXPECT_EQ(members({{"layout", "vertical"}, {"align", words({"right", "bottom"})}}), read("layout"));
    EXPECT_TRUE(write("layout", members({{"layout", "h"}, {"align", "center"}})));
    EXPECT_EQ(members({{"layout", "horizontal"}, {"align", words({"left"})}}), read("layout"));
    EXPECT_TRUE(write("layout", "grid"));
    EXPECT_TRUE(read("layout").isNull());
    EXPECT_TRUE(write("layout", "wrapping"));
    EXPECT_EQ("wrapping", read("layout")["layout"].stringValue());
    EXPECT_TRUE(write("layout", Variant()));
    EXPECT_EQ(Widget::LayoutNone, widget->layoutKind());

    widget->setRect(30, 40, 100, 60);
    EXPECT_EQ(Variant(30), read("renderX"));
    EXPECT_EQ(Variant(40), read("renderY"));
    EXPECT_EQ(Variant(100), read("renderWidth"));
    EXPECT_EQ(Variant(60), read("renderHeight"));
    for (const char* property : {"renderX", "renderY", "renderWidth", "renderHeight",
                                 "renderTextCursorPosition", "renderTextFirstLine", "renderTextLines"}) {
        SCOPED_TRACE(property);
        EXPECT_FALSE(write(property, 1));
    }
    EXPECT_EQ(30, widget->x());
}

TEST_F(WidgetBridgeTest, ParentsAreRelinkedByIdAndUnknownIdsDetach) {
    auto first = Widget::create();
    auto second = Widget::create();
    EXPECT_TRUE(read("parent").isNull());
    EXPECT_TRUE(write("parent", first->id()));
    EXPECT_EQ(first, widget->getParent());
    EXPECT_EQ(Variant(first->id()), read("parent"));
    EXPECT_TRUE(write("parent", std::to_string(second->id())));
    EXPECT_EQ(second, widget->getParent());
    EXPECT_TRUE(first->children().empty());
    EXPECT_TRUE(write("parent", 987654));
    EXPECT_EQ(nullptr, widget->getParent());
    EXPECT_TRUE(second->children().empty());
    EXPECT_TRUE(write("parent", second->id()));
    EXPECT_TRUE(write("parent", Variant()));
    EXPECT_EQ(nullptr, widget->getParent());

    // A cycle is refused: the widget's child cannot become its parent.
    auto child = Widget::create();
    widget->addChild(child);
    EXPECT_TRUE(write("parent", child->id()));
    EXPECT_EQ(nullptr, widget->getParent());
    EXPECT_EQ(widget, child->getParent());
}

TEST_F(WidgetBridgeTest, TextStyleAndLaidOutText) {
    test::loadTextFonts();
    // Without a style of its own the widget reads the default style.
    const Variant initial = read("textStyle");
    EXPECT_EQ(Variant("bold"), initial["weight"]);
    EXPECT_EQ(members({{"r", 0}, {"g", 0}, {"b", 0}, {"a", 255}}), initial["color"]);
    EXPECT_EQ(Variant("line"), initial["cursor"]["style"]);

    EXPECT_TRUE(write("textStyle", members({{"family", "TextSans"}, {"size", 20}, {"wrap", true}})));
    const Variant style = read("textStyle");
    EXPECT_EQ(Variant("TextSans"), style["family"]);
    EXPECT_EQ(Variant(20), style["size"]);
    EXPECT_EQ(members({{"r", 0}, {"g", 0}, {"b", 0}, {"a", 0}}), style["color"])
        << "absent colour: transparent";
    EXPECT_EQ(Variant("none"), style["cursor"]["style"]);

    widget->setRect(0, 0, 120, 200);
    EXPECT_TRUE(write("text", "one two three four five six seven eight"));
    const int32_t lines = read("renderTextLines").integerValue();
    EXPECT_GT(lines, 2);
    EXPECT_EQ(Variant(0), read("renderTextFirstLine"));

    // A cursor moved by lines lands further down the text.
    EXPECT_TRUE(write("textCursorPosition", 0));
    EXPECT_TRUE(write("textCursorPosition", members({{"lines", 1}})));
    const int32_t moved = read("textCursorPosition").integerValue();
    EXPECT_GT(moved, 0);
    const std::shared_ptr<TextLayout> layout = widget->currentTextLayout();
    ASSERT_NE(nullptr, layout);
    EXPECT_EQ(layout->moveCursor(0, 1, 0), moved);
    EXPECT_TRUE(write("textCursorPosition", members({{"columns", 2}})));
    EXPECT_EQ(Variant(moved + 2), read("textCursorPosition"));
}

TEST_F(WidgetBridgeTest, ReadsAndWritesWaitForTheAnimationThreadButConstructAndDestroyDoNot) {
    for (const Variant& message : {BridgeHarness::set(path, "x", 1), BridgeHarness::get(path, "x"),
                                   BridgeHarness::method(path, "dump")})
        EXPECT_TRUE(bridge->needsAnimationSync(zeq::Request(message, 1))) << message.toString();
    EXPECT_FALSE(bridge->needsAnimationSync(zeq::Request(BridgeHarness::method(path, "destroy"), 1)));
    Variant construct;
    construct["object"] = path;
    construct["construct"] = "Image";
    EXPECT_FALSE(bridge->needsAnimationSync(zeq::Request(construct, 1)));
    EXPECT_TRUE(bridge->propertyMap(false).empty());

    auto held = std::make_shared<std::promise<void>>();
    std::shared_future<void> release = held->get_future().share();
    ASSERT_TRUE(Animation::postEvent(std::make_shared<test::FunctionEvent>([release] { release.wait(); })));
    const size_t from = harness.connection->writeCount();
    harness.post(BridgeHarness::set(path, "x", 77));
    harness.post(BridgeHarness::get(path, "x"));
    EXPECT_EQ(Widget::kUnset, widget->x());
    EXPECT_EQ(from, harness.connection->writeCount());
    held->set_value();
    ASSERT_TRUE(BridgeHarness::flushAnimation());
    EXPECT_EQ(77, widget->x());
    const zeq::Response update = harness.connection->waitFor(
        [](const zeq::Response& r) { return r.type == zeq::MessageType::PropertiesUpdate; }, 30000, from);
    EXPECT_EQ(Variant(77), update.data["x"]);
}

TEST_F(WidgetBridgeTest, DebuggedWritesAreLoggedFirst) {
    const std::string before = widget->dump(false);
    DebugFlags::debugWidgetProperties = true;
    const std::string log = quorvex::test::loggedDuring([&] {
        write("name", "hero");
        write("renderX", 3);
    });
    DebugFlags::debugWidgetProperties = false;
    EXPECT_NE(std::string::npos, log.find("[setProperty:853]: " + before + " (name->hero)")) << log;
    // Refused writes too, before the refusal.
    const size_t logged = log.find("[setProperty:853]: " + widget->dump(false) + " (renderX->3)");
    EXPECT_NE(std::string::npos, logged) << log;
    EXPECT_LT(logged, log.find("Can't set property renderX")) << log;
}

}  // namespace
}  // namespace velmar
}  // namespace application
}  // namespace quorvex
