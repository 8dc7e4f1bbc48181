// The image script object: its value rules as tables, and requests through
// the hub against a widget's real image loading from nginx on loopback,
// every request handled on the animation thread.
#include "ImageBridge.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <thread>

#include "BridgeHarness.h"
#include "DebugFlags.h"
#include "Image.h"
#include "NetworkManager.h"
#include "NetworkTestHost.h"
#include "PeerProcess.h"
#include "ProcessRunner.h"
#include "ResourceCache.h"
#include "ScriptValues.h"
#include "SplitPng.h"
#include "SurfaceDecoder.h"
#include "TempDir.h"
#include "TestPaths.h"
#include "VelmarConfiguration.h"
#include "WaitFor.h"

namespace quorvex {
namespace application {
namespace velmar {
namespace {

using base::Variant;
using test::BridgeHarness;

using test::members;
using test::words;

TEST(ImageBridgeRulesTest, AlignmentValues) {
    struct Case {
        Variant value;
        int32_t bits;
    } cases[] = {
        {Variant("center"), 1},
        {Variant("right bottom"), 2},
        {Variant("center  stretch"), 9},
        {Variant(" tile "), 4},
        {Variant("aspect"), 24},
        {Variant("normal"), 0},
        {Variant("middle"), 0},
        {words({"tile", "center"}), 5},
        {words({"right", "stretch top"}), 10},
        {Variant(24), 24},
        {Variant(2.7), 2},
        {Variant(true), 0},
        {Variant(), 0},
        {members({{"center", true}}), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.toString());
        EXPECT_EQ(c.bits, ImageBridge::parseAlignment(c.value));
    }
}

TEST(ImageBridgeRulesTest, SourceRectangles) {
    const Rect current{5, 6, 100, 50};
    struct Case {
        Variant value;
        Rect rect;
    } cases[] = {
        {members({{"x", 10}}), {10, 6, 100, 50}},
        {members({{"x", 100}, {"width", -50}}), {50, 6, 50, 50}},
        {members({{"y", "20"}, {"height", -30}}), {5, -10, 100, 30}},
        {members({{"height", Variant()}}), {5, 6, 100, Image::kUnset}},
        {members({{"width", "wide"}}), {5, 6, Image::kUnset, 50}},
        {members({{"x", "left"}, {"y", Variant()}}), {5, 6, 100, 50}},
        {Variant("0 0 10 10"), {5, 6, 100, 50}},
        {Variant(), {5, 6, 100, 50}},
        // The extremes neither wrap nor overflow.
        {members({{"x", INT_MIN}, {"width", -1}}), {INT_MIN, 6, 1, 50}},
        {members({{"x", 0}, {"width", INT_MIN}}), {INT_MIN, 6, INT_MAX, 50}},
        {members({{"y", INT_MAX}, {"height", -INT_MAX}}), {5, 0, 100, INT_MAX}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.toString());
        EXPECT_EQ(c.rect, ImageBridge::sourceRect(c.value, current));
    }
}

TEST(ImageBridgeRulesTest, LoadRequests) {
    struct Case {
        Variant value;
        const char* url;
        uint8_t flags;
    } cases[] = {
        {Variant("http://a/b.png"), "http://a/b.png", 0},
        {members({{"url", "u"}, {"lazy", true}, {"fast", true}}), "u", 0x11},
        {members({{"url", "u"}, {"lazy", 2}}), "u", 2},
        {members({{"url", "u"}, {"lazy", "1"}, {"fast", "true"}}), "u", 0x11},
        {members({{"url", "u"}, {"lazy", 0x102}}), "u", 2},
        {members({{"url", "u"}, {"lazy", "soon"}, {"fast", "very"}}), "u", 0},
        {members({{"url", "u"}, {"async", false}}), "u", 4},
        {members({{"url", "u"}, {"async", "false"}}), "u", 4},
        {members({{"url", "u"}, {"async", true}}), "u", 0},
        {members({{"url", "u"}, {"async", Variant()}}), "u", 0},
        {members({{"url", "u"}, {"async", "perhaps"}}), "u", 0},
        {members({{"url", 5}, {"fast", true}}), "", 0x10},
        {members({{"lazy", 1}}), "", 1},
        {Variant(7), "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.toString());
        const ImageBridge::LoadRequest load = ImageBridge::loadRequest(c.value);
        EXPECT_EQ(c.url, load.url);
        EXPECT_EQ(c.flags, load.flags);
        EXPECT_TRUE(load.headers.empty());
    }

    const ImageBridge::LoadRequest load = ImageBridge::loadRequest(members(
        {{"url", "u"},
         {"headers", members({{"Accept", "a"}, {"accept", "b"}, {"X-Count", 3}, {"X-None", Variant()}})}}));
    ASSERT_EQ(3u, load.headers.size());
    EXPECT_EQ("Accept", load.headers.begin()->first);
    EXPECT_EQ("b", load.headers.at("ACCEPT"));
    EXPECT_EQ("3", load.headers.at("x-count"));
    EXPECT_EQ("", load.headers.at("X-None"));
    EXPECT_TRUE(ImageBridge::loadRequest(members({{"url", "u"}, {"headers", "X-A: 1"}})).headers.empty());
}

class ImageBridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::setWallClock();
        SurfaceDecoder::cleanup();
        SurfaceDecoder::createDecoders(false);
        ResourceCache::destroy();
        NetworkHost::set(host);
        manager = std::make_shared<NetworkManager>();
        NetworkManager::setInstance(manager);
        Image::startLoading();

        ASSERT_TRUE(test::writeSplitPng(files.path() + "/tile.png", 100, 50));
        ASSERT_TRUE(nginx.startPython(quorvex::test::sourcePath("tests/peers/nginx_peer.py"),
                                      {"--size", "16", "--small", "16", "--serve", files.path() + "/tile.png",
                                       "--log-header", "X-Probe"}));
        base = "http://127.0.0.1:" + std::to_string(nginx.port());
        accessLog = nginx.readValue("log");

        widget = Widget::create();
        image = widget->image(Image::Foreground);
        bridge = std::make_shared<ImageBridge>(image, "image");
        ASSERT_TRUE(harness.hub.hub->addObject("zoka", owner));
        ASSERT_TRUE(harness.hub.hub->addObject("zoka.widget", bridge));
    }
    void TearDown() override {
        DebugFlags::debugWidgetProperties = false;
        Image::stopLoading();
        manager->shutdown();
        host->stopLoop();
        NetworkManager::setInstance(nullptr);
        NetworkHost::set(nullptr);
        ResourceCache::destroy();
        SurfaceDecoder::cleanup();
    }

    // A request to the image, then the animation thread's turn.
    Variant request(const Variant& message) {
        const Variant answer = harness.process(message);
        EXPECT_TRUE(BridgeHarness::flushAnimation());
        return answer;
    }
    void write(const char* property, const Variant& value) {
        EXPECT_TRUE(request(BridgeHarness::set("zoka.widget.image", property, value)).isNull());
    }
    // What a script reading the property is sent.
    Variant read(const char* property) {
        const size_t from = harness.connection->writeCount();
        request(BridgeHarness::get("zoka.widget.image", property));
        const zeq::Response update = harness.connection->waitFor(
            [](const zeq::Response& r) { return r.type == zeq::MessageType::PropertiesUpdate; }, 30000, from);
        return update.data[property];
    }
    // Waits until the background load has given the image its picture.
    static bool waitForPicture(const std::shared_ptr<Image>& target) {
        return quorvex::test::waitFor([&] { return target->surface() != nullptr; });
    }

    BridgeHarness harness;
    std::shared_ptr<test::NetworkTestHost> host = std::make_shared<test::NetworkTestHost>();
    std::shared_ptr<NetworkManager> manager;
    quorvex::test::TempDir files;
    quorvex::test::PeerProcess nginx;
    std::string base;
    std::string accessLog;
    std::shared_ptr<zeq::test::Plain> owner = std::make_shared<zeq::test::Plain>("widget");
    std::shared_ptr<Widget> widget;
    std::shared_ptr<Image> image;
    std::shared_ptr<ImageBridge> bridge;
};

TEST_F(ImageBridgeTest, SourceFromTheNetworkWithHeadersThenGeometryReads) {
    write("src", members({{"url", base + "/tile.png"}, {"headers", members({{"X-Probe", "seen"}})}}));
    ASSERT_TRUE(waitForPicture(image));
    EXPECT_EQ(Variant(100), read("width"));
    EXPECT_EQ(Variant(50), read("height"));
    EXPECT_EQ(Variant(base + "/tile.png"), read("src"));
    // The header went out with the fetch.
    const quorvex::test::CommandResult log = quorvex::test::runCommand({"cat", accessLog});
    EXPECT_NE(std::string::npos, log.output.find("GET /tile.png HTTP/1.1\" \"seen\"")) << log.output;

    // Rectangle writes start from what is shown and are read back clipped
    // to the picture.
    struct Case {
        Variant value;
        Rect shown;
    } cases[] = {
        {members({{"x", 10}}), {10, 0, 90, 50}},
        {members({{"x", 100}, {"width", -50}}), {50, 0, 50, 50}},
        {members({{"y", 10}, {"height", Variant()}}), {50, 10, 50, 40}},
        {members({{"x", 0}, {"y", 0}, {"width", 100}, {"height", 50}}), {0, 0, 100, 50}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.toString());
        write("sourceRect", c.value);
        EXPECT_EQ(c.shown, image->getSourceRect());
        EXPECT_EQ(
            members(
                {{"x", c.shown.x}, {"y", c.shown.y}, {"width", c.shown.width}, {"height", c.shown.height}}),
            read("sourceRect"));
    }

    // A load map whose url is not text clears the picture.
    write("src", members({{"url", 5}}));
    EXPECT_EQ(nullptr, image->surface());
    EXPECT_EQ(Variant(""), read("src"));
}

TEST_F(ImageBridgeTest, AlignmentsAreStoredAsNumbers) {
    write("horizontalAlignment", "aspect");
    write("verticalAlignment", words({"bottom", "center"}));
    EXPECT_EQ(24, image->horizontalAlignment());
    EXPECT_EQ(3, image->verticalAlignment());
    EXPECT_EQ(Variant(24), read("horizontalAlignment"));
    EXPECT_EQ(Variant(3), read("verticalAlignment"));
    write("horizontalAlignment", "sideways");
    EXPECT_EQ(0, image->horizontalAlignment());
}

TEST_F(ImageBridgeTest, EveryRequestButConstructRunsOnTheAnimationThread) {
    for (const Variant& message :
         {BridgeHarness::set("zoka.widget.image", "src", "x"), BridgeHarness::get("zoka.widget.image", "src"),
          BridgeHarness::method("zoka.widget.image", "destroy")}) {
        EXPECT_TRUE(bridge->needsAnimationSync(zeq::Request(message, 1))) << message.toString();
    }
    Variant construct;
    construct["object"] = "zoka.widget.image";
    construct["construct"] = "Thing";
    EXPECT_FALSE(bridge->needsAnimationSync(zeq::Request(construct, 1)));
    EXPECT_TRUE(bridge->propertyMap(true).empty());

    // Nothing happens until the animation thread's turn.
    auto held = std::make_shared<std::promise<void>>();
    std::shared_future<void> release = held->get_future().share();
    ASSERT_TRUE(Animation::postEvent(std::make_shared<test::FunctionEvent>([release] { release.wait(); })));
    EXPECT_TRUE(
        harness.process(BridgeHarness::set("zoka.widget.image", "horizontalAlignment", "right")).isNull());
    EXPECT_EQ(0, image->horizontalAlignment());
    held->set_value();
    ASSERT_TRUE(BridgeHarness::flushAnimation());
    EXPECT_EQ(2, image->horizontalAlignment());
}

TEST_F(ImageBridgeTest, RefusedWritesAndDestroy) {
    std::string log = quorvex::test::loggedDuring([&] { write("width", 10); });
    EXPECT_NE(std::string::npos, log.find("Can't set property width(5) for object zoka.widget.image")) << log;

    request(BridgeHarness::method("zoka.widget.image", "destroy"));
    EXPECT_EQ(nullptr, bridge->parent());
    EXPECT_EQ(0, owner->childCount());
    EXPECT_EQ(nullptr, harness.hub.hub->findObject("zoka.widget.image"));
    // The image stays with its widget; destroying a detached object is fine.
    EXPECT_EQ(image, widget->image(Image::Foreground));
    EXPECT_TRUE(bridge->invoke(ImageBridge::Destroy, zeq::Request(Variant(), 1)));
}

TEST_F(ImageBridgeTest, WritesAreLoggedWhenPropertiesAreDebugged) {
    DebugFlags::debugWidgetProperties = true;
    std::string log = quorvex::test::loggedDuring([&] {
        write("horizontalAlignment", "center");
        write("width", 3);
    });
    const std::string prefix = "[setProperty:138]: " + widget->dump(false) + "(image) ";
    EXPECT_NE(std::string::npos, log.find(prefix + "(horizontalAlignment->center)")) << log;
    EXPECT_NE(std::string::npos, log.find(prefix + "(width->3)")) << log;
    // Once the widget is gone the line says so.
    widget.reset();
    log = quorvex::test::loggedDuring([&] { write("verticalAlignment", "top"); });
    EXPECT_NE(std::string::npos, log.find("[setProperty:138]: (N/A)(image) (verticalAlignment->top)")) << log;
}

TEST_F(ImageBridgeTest, SynchronousLoadsWaitOnTheUiThreadButNeverHoldFrames) {
    const Variant sync = members({{"url", base + "/tile.png"}, {"async", false}});
    // Applied directly on the UI thread, as the widget object does: the
    // picture is there when the write returns.
    host->runOnUi([&] {
        EXPECT_TRUE(bridge->setProperty(ImageBridge::Src, sync));
        EXPECT_NE(nullptr, image->surface());
    });
    EXPECT_EQ(Image::Sync, image->getFlags() & Image::Sync);

    // From the script, on the animation thread: loaded in the background.
    auto second = widget->image(Image::Background);
    auto background = std::make_shared<ImageBridge>(second, "backgroundImage");
    ASSERT_TRUE(harness.hub.hub->addObject("zoka.widget", background));
    EXPECT_TRUE(request(BridgeHarness::set("zoka.widget.backgroundImage", "src", sync)).isNull());
    EXPECT_EQ(0, second->getFlags() & Image::Sync);
    waitForPicture(second);
    EXPECT_NE(nullptr, second->surface());
}

}  // namespace
}  // namespace velmar
}  // namespace application
}  // namespace quorvex
