#include <gtest/gtest.h>

#include "MainObjectFixture.h"
#include "PointerEvent.h"
#include "Screen.h"
#include "Widget.h"

namespace quorvex {
namespace application {
namespace velmar {
namespace test {
namespace {

using base::Variant;

std::vector<std::string> keys(const Variant& map) {
    std::vector<std::string> names;
    for (const auto& entry : map.map()) names.push_back(entry.first);
    return names;
}

class VelmarBridgeInputTest : public MainObjectTest {};

TEST_F(VelmarBridgeInputTest, KeyEvents) {
    struct Case {
        int type;
        int code;
        const char* text;
        uint8_t modifiers;
        const char* name;
        std::vector<std::string> keys;
        std::vector<std::string> modifierNames;
    };
    const Case cases[] = {
        {InputEvent::Press, 38, "", 0, "press", {"code", "count", "repeat", "type"}, {}},
        {InputEvent::Release,
         13,
         "",
         0x5,
         "release",
         {"code", "count", "modifiers", "repeat", "type"},
         {"control", "shift"}},
        {InputEvent::Click,
         65,
         "a",
         0x1f,
         "click",
         {"code", "count", "modifiers", "repeat", "text", "type"},
         {"control", "alt", "shift", "meta", "keypad"}},
        {InputEvent::Press, -1, "", 0, "press", {"code", "count", "repeat", "type"}, {}},
    };
    for (const Case& test : cases) {
        KeyEvent event(test.type, test.code, test.text, test.modifiers, true, 2, 1234);
        const Variant data = VelmarBridge::inputEventData(event, 1280, 720, 1280, 720);
        EXPECT_EQ(test.keys, keys(data)) << test.name;
        EXPECT_EQ(test.name, data["type"].string());
        EXPECT_EQ(static_cast<long long>(static_cast<uint32_t>(test.code)), data["code"].integer())
            << "the code is taken as unsigned";
        EXPECT_EQ(2, data["count"].integer());
        EXPECT_TRUE(data["repeat"].boolean());
        std::vector<std::string> modifiers;
        for (const Variant& name : data["modifiers"].array()) modifiers.push_back(name.string());
        EXPECT_EQ(test.modifierNames, modifiers);
    }
    InputEvent unknown(11, 0);
    EXPECT_TRUE(VelmarBridge::inputEventData(unknown, 1280, 720, 1280, 720).isNull());
}

TEST_F(VelmarBridgeInputTest, AKeyReachesTheScriptWithTheEventsOwnTime) {
    const size_t from = recorder->writeCount();
    onUi([&] { application.load()->sendInputEvent(KeyEvent(InputEvent::Press, 40, "", 0, false, 1, 777)); });
    std::vector<zeq::Response> sent;
    for (const zeq::Response& response : since(from))
        if (response.type == zeq::MessageType::Event && response.name == "inputEvent")
            sent.push_back(response);
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ("zoka.velmar", sent[0].object);
    EXPECT_EQ(777, sent[0].time);
    EXPECT_EQ(40, sent[0].data["code"].integer());
}

TEST_F(VelmarBridgeInputTest, MouseAndTouch) {
    // A root over the whole UI with a child at x 600.
    auto root = Widget::create(100);
    auto child = Widget::create(101);
    onUi([&] {
        root->setX(0);
        root->setY(0);
        root->setWidth(1280);
        root->setHeight(720);
        child->setX(600);
        child->setY(0);
        child->setWidth(100);
        child->setHeight(100);
        root->addChild(child);
        application.load()->screen()->setRoot(root);
    });

    MouseEvent press(MousePress, 960, 15, 1, 0x80000001u, 0);
    const Variant scaled = onUi([&] { return VelmarBridge::inputEventData(press, 1280, 720, 1920, 1080); });
    EXPECT_EQ("mousePress", scaled["type"].string());
    EXPECT_EQ(640, scaled["global"]["x"].integer());
    EXPECT_EQ(10, scaled["global"]["y"].integer());
    EXPECT_EQ(1, scaled["button"].integer());
    EXPECT_EQ(0x80000001ll, scaled["buttons"].integer());
    ASSERT_EQ(2u, scaled["widgets"].size()) << "the child, then the root";
    EXPECT_EQ(101, scaled["widgets"][size_t(0)]["id"].integer());
    EXPECT_EQ(40, scaled["widgets"][size_t(0)]["x"].integer());
    EXPECT_EQ(10, scaled["widgets"][size_t(0)]["y"].integer());
    EXPECT_EQ(100, scaled["widgets"][size_t(1)]["id"].integer());

    // Equal sizes leave the position alone.
    MouseEvent move(MouseMove, 650, 50, 0, 0, 0);
    const Variant plain = onUi([&] { return VelmarBridge::inputEventData(move, 1280, 720, 1280, 720); });
    EXPECT_EQ(650, plain["global"]["x"].integer());
    EXPECT_EQ(50, plain["global"]["y"].integer());

    MouseChangeEvent hidden(false, 0);
    EXPECT_EQ((std::vector<std::string>{"type", "visible"}),
              keys(VelmarBridge::inputEventData(hidden, 1280, 720, 1280, 720)));

    TouchEvent touch(TouchPress, {{7, 650, 50, 0.5f}, {8, 10, 10, 1.0f}}, 0);
    const Variant touched = onUi([&] { return VelmarBridge::inputEventData(touch, 1280, 720, 1920, 1080); });
    ASSERT_EQ(2u, touched["global"].size());
    EXPECT_EQ(7, touched["global"][size_t(0)]["id"].integer());
    EXPECT_EQ(650, touched["global"][size_t(0)]["x"].integer()) << "touch points are not scaled";
    EXPECT_DOUBLE_EQ(0.5, touched["global"][size_t(0)]["pressure"].real());
    ASSERT_EQ(3u, touched["widgets"].size())
        << "child and root under the first point, the root under the second";
    EXPECT_EQ(101, touched["widgets"][size_t(0)]["id"].integer());
    EXPECT_EQ(100, touched["widgets"][size_t(2)]["id"].integer());

    TouchEvent empty(TouchRelease, {}, 0);
    EXPECT_EQ(std::vector<std::string>{"type"},
              keys(VelmarBridge::inputEventData(empty, 1280, 720, 1280, 720)));

    onUi([&] { application.load()->screen()->setRoot(nullptr); });
    // Over no widget there is no "widgets" key.
    const Variant nothing = onUi([&] { return VelmarBridge::inputEventData(move, 1280, 720, 1280, 720); });
    EXPECT_FALSE(nothing.map().count("widgets"));
}

}  // namespace
}  // namespace test
}  // namespace velmar
}  // namespace application
}  // namespace quorvex
