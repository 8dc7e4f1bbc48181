// The widget object's methods, image children, batched render-property
// updates and widget descriptions, in a running UI application.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "Base64.h"
#include "Image.h"
#include "ImageBridge.h"
#include "SplitPng.h"
#include "VelmarBridge.h"
#include "WidgetObjectFixture.h"
#include "WidgetPropertiesSendEvent.h"

namespace quorvex {
namespace application {
namespace velmar {
namespace test {
namespace {

using base::Variant;

Variant descriptions(std::initializer_list<Variant> items) {
    return Variant(Variant::Array(items));
}

std::set<std::string> keys(const Variant& map) {
    std::set<std::string> names;
    if (map.type() == Variant::Type::StringMap)
        for (const auto& entry : map.map()) names.insert(entry.first);
    return names;
}

class WidgetBridgeMethodsTest : public WidgetObjectTest {
protected:
    // Lets layout, renders and the change batches that follow them run.
    void settle() {
        EXPECT_TRUE(flushAnimation());
        EXPECT_TRUE(flushAnimation());
        onUi([] {});
        EXPECT_TRUE(flushAnimation());
        onUi([] {});
    }
    bool answeredMissing(const std::shared_ptr<WidgetBridge>& object, const std::string& method,
                         const std::string& argument, size_t from) const {
        for (const zeq::Response& response : since(from))
            if (response.type == zeq::MessageType::Method && response.object == object->path() &&
                response.name == method && response.data == Variant(argument))
                return true;
        return false;
    }
};

TEST_F(WidgetBridgeMethodsTest, DumpDescribesTheWidgetAndItsChildren) {
    const std::shared_ptr<WidgetBridge> list =
        make(members({{"id", 40},
                      {"name", "list"},
                      {"children", descriptions({members({{"id", 41}, {"parent", 40}}),
                                                 members({{"id", 42}, {"parent", 40}, {"text", "two"}})})}}));
    ASSERT_TRUE(list);
    size_t from = recorder->writeCount();
    callOn(list, "dump", members({{"id", 3}}));
    std::vector<Variant> dumps = eventsOf(list, "dump", from);
    ASSERT_EQ(1u, dumps.size());
    EXPECT_EQ(Variant(3), dumps[0]["id"]);
    const Variant& data = dumps[0]["data"];
    std::set<std::string> expected;
    for (int i = 0; i < WidgetBridge::PropertyCount; ++i)
        expected.insert(WidgetBridge::propertyTable[i].name);
    for (const char* extra : {"image", "backgroundImage", "id", "children"}) expected.insert(extra);
    EXPECT_EQ(expected, keys(data));
    EXPECT_EQ(Variant("list"), data["name"]);
    EXPECT_EQ(Variant(40), data["id"]);
    EXPECT_TRUE(data["cache"].isNull()) << "null values are kept";
    EXPECT_TRUE(keys(data["image"]).count("src"));
    ASSERT_EQ(2u, data["children"].size());
    EXPECT_EQ(Variant(41), data["children"][0]["id"]);
    EXPECT_EQ(Variant("two"), data["children"][1]["text"]);
    // The look at the images kept no image objects.
    EXPECT_EQ(0, list->childCount());

    from = recorder->writeCount();
    callOn(list, "dump", members({{"id", 4}, {"recurse", false}}));
    dumps = eventsOf(list, "dump", from);
    ASSERT_EQ(1u, dumps.size());
    EXPECT_FALSE(keys(dumps[0]["data"]).count("children"));

    from = recorder->writeCount();
    callOn(list, "dump");
    callOn(list, "dump", members({{"id", "three"}}));
    EXPECT_TRUE(eventsOf(list, "dump", from).empty());
}

TEST_F(WidgetBridgeMethodsTest, GrabSendsThePictureAsAPngDataUri) {
    const std::shared_ptr<WidgetBridge> tile = placed(50, 10, 10, 64, 32);
    write(tile, "backgroundColor", "#f80");
    settle();
    size_t from = recorder->writeCount();
    callOn(tile, "grab", members({{"id", 5}}));
    ASSERT_TRUE(waitForEventsOf(tile, "grab", 1, from));
    const Variant grabbed = eventsOf(tile, "grab", from)[0];
    EXPECT_EQ(Variant(5), grabbed["id"]);
    const std::string uri = grabbed["data"].stringValue();
    const std::string prefix = "data:image/png;base64,";
    ASSERT_EQ(0u, uri.compare(0, prefix.size(), prefix)) << uri.substr(0, 40);
    std::vector<uint8_t> png;
    const std::string encoded = uri.substr(prefix.size());
    base::Base64::decodeTo(reinterpret_cast<const unsigned char*>(encoded.data()), encoded.size(), png);
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(0, memcmp(png.data(), "\x89PNG\r\n\x1a\n", 8));
    auto be32 = [&](size_t at) {
        return (uint32_t(png[at]) << 24) | (uint32_t(png[at + 1]) << 16) | (uint32_t(png[at + 2]) << 8) |
               png[at + 3];
    };
    EXPECT_EQ(64u, be32(16)) << "IHDR width";
    EXPECT_EQ(32u, be32(20)) << "IHDR height";

    from = recorder->writeCount();
    callOn(tile, "grab");
    EXPECT_TRUE(answeredMissing(tile, "grab", "id", from));
    EXPECT_TRUE(eventsOf(tile, "grab", from).empty());
}

TEST_F(WidgetBridgeMethodsTest, ImageChildrenAreMadeOnceAndReportAFailedConnection) {
    const std::shared_ptr<WidgetBridge> tile = placed(51, 0, 0, 64, 64);
    Variant construct;
    construct["object"] = tile->path();
    construct["construct"] = "image";
    construct["data"] =
        members({{"src", "http://127.0.0.1:1/missing.png"}, {"alignment", "center"}, {"x", 1}});
    onUi([&] { return application.load()->zeq()->processRequest(zeq::Request(construct, 1)); });
    ASSERT_EQ(1, tile->childCount());
    const std::shared_ptr<zeq::ZvObject> child = tile->child(0);
    EXPECT_EQ(tile->path() + ".image", child->path());
    const std::shared_ptr<Image> image = std::static_pointer_cast<ImageBridge>(child)->image();
    const uint8_t centre = static_cast<uint8_t>(ImageBridge::parseAlignment(Variant("center")));
    EXPECT_EQ(centre, image->horizontalAlignment());
    EXPECT_EQ(centre, image->verticalAlignment());
    EXPECT_EQ(image, tile->widget()->image(Image::Foreground));
    // A second construct reuses the child.
    construct["data"] = members({{"alignment", "right"}});
    onUi([&] { return application.load()->zeq()->processRequest(zeq::Request(construct, 1)); });
    EXPECT_EQ(1, tile->childCount());
    EXPECT_EQ(child, tile->child(0));
    // Other names make nothing.
    construct["construct"] = "Picture";
    EXPECT_EQ(Variant(false),
              onUi([&] { return application.load()->zeq()->processRequest(zeq::Request(construct, 1)); }));

    // Nothing listens on the port: the load fails without an HTTP answer.
    ASSERT_TRUE(waitForEventsOf(tile, "imageLoaded", 1));
    const Variant failed = eventsOf(tile, "imageLoaded").front();
    EXPECT_EQ(Variant(false), failed["success"]) << failed.toString();
    for (const char* key : {"statusCode", "errorcode", "errorgroup"})
        EXPECT_EQ(Variant::Type::Integer, failed[key].type()) << key << " " << failed.toString();
    EXPECT_NE(0, failed["errorcode"].integerValue()) << failed.toString();
    EXPECT_FALSE(keys(failed).count("width"));
    EXPECT_FALSE(keys(failed).count("size"));
    // The background image has no source: no event.
    EXPECT_TRUE(eventsOf(tile, "backgroundImageLoaded").empty());
}

// Pictures loaded from nginx: each load the widget's images finish is one
// event of the widget object with what the load gave.
TEST_F(WidgetBridgeMethodsTest, ImageLoadsFromTheNetworkAreReportedAsEvents) {
    const std::string png = folder.path() + "/tile.png";
    ASSERT_TRUE(writeSplitPng(png, 100, 50));
    const std::string site = serveFiles({png});
    ASSERT_FALSE(site.empty());
    const std::shared_ptr<WidgetBridge> tile = placed(53, 0, 0, 120, 60);
    auto construct = [&](const char* name, const Variant& data) {
        Variant request;
        request["object"] = tile->path();
        request["construct"] = name;
        request["data"] = data;
        onUi([&] { return application.load()->zeq()->processRequest(zeq::Request(request, 1)); });
    };

    construct("image", members({{"src", site + "/tile.png"}}));
    ASSERT_TRUE(waitForEventsOf(tile, "imageLoaded", 1));
    const Variant loaded = eventsOf(tile, "imageLoaded").front();
    EXPECT_EQ(Variant(true), loaded["success"]) << loaded.toString();
    EXPECT_EQ(Variant(100), loaded["width"]);
    EXPECT_EQ(Variant(50), loaded["height"]);
    EXPECT_EQ(Variant(true), loaded["decoded"]);
    EXPECT_FALSE(keys(loaded).count("slow")) << "surfaces are textures here";
    EXPECT_EQ(Variant(static_cast<long long>(std::filesystem::file_size(png))), loaded["size"]);
    EXPECT_EQ(Variant("network"), loaded["state"]);
    for (const char* time : {"dnsTime", "connectTime", "transactionTime"}) {
        ASSERT_TRUE(keys(loaded).count(time)) << time << " " << loaded.toString();
        EXPECT_GE(loaded[time].integerValue(), 0) << time;
    }

    // A file nginx does not have: the answer's status and error.
    construct("backgroundImage", members({{"src", site + "/missing.png"}}));
    ASSERT_TRUE(waitForEventsOf(tile, "backgroundImageLoaded", 1));
    const Variant missing = eventsOf(tile, "backgroundImageLoaded").front();
    EXPECT_EQ(Variant(false), missing["success"]) << missing.toString();
    EXPECT_EQ(Variant(404), missing["statusCode"]);
    EXPECT_TRUE(keys(missing).count("errorcode"));
    EXPECT_TRUE(keys(missing).count("errorgroup"));
    EXPECT_FALSE(keys(missing).count("width"));
    EXPECT_EQ(1u, eventsOf(tile, "imageLoaded").size()) << "the background's load is not the image's";

    // No source, no event; the same picture again comes from memory.
    const size_t from = recorder->writeCount();
    construct("image", members({{"src", ""}}));
    construct("image", members({{"src", site + "/tile.png"}}));
    ASSERT_TRUE(waitForEventsOf(tile, "imageLoaded", 1, from));
    const std::vector<Variant> again = eventsOf(tile, "imageLoaded", from);
    ASSERT_EQ(1u, again.size());
    EXPECT_EQ(Variant(true), again[0]["success"]) << again[0].toString();
    EXPECT_EQ(Variant("memory"), again[0]["state"]);
    EXPECT_EQ(Variant(100), again[0]["width"]);
}

TEST_F(WidgetBridgeMethodsTest, DestroyLeavesTheTreeTheMapAndTheScreen) {
    const std::shared_ptr<WidgetBridge> tile = placed(52, 0, 0, 10, 10);
    ASSERT_EQ(root->widget(), tile->widget()->getParent());
    callOn(tile, "destroy");
    EXPECT_EQ(nullptr, tile->widget()->getParent());
    EXPECT_EQ(nullptr, onUi([&] { return bridge->getWidget(52); }));
    EXPECT_TRUE(tile->path().empty());

    callOn(root, "destroy");
    EXPECT_EQ(nullptr, onUi([&] { return application.load()->screen()->root(); }));
    EXPECT_EQ(nullptr, onUi([&] { return bridge->getWidget(1); }));
}

TEST_F(WidgetBridgeMethodsTest, RenderChangesGoOutInOneBatchPerLoopRun) {
    Variant::Array children;
    for (int i = 0; i < 10; ++i)
        children.push_back(members({{"id", 70 + i}, {"parent", 60}, {"width", 40}, {"height", 20}}));
    const std::shared_ptr<WidgetBridge> column =
        make(members({{"id", 60}, {"layout", "vertical"}, {"children", Variant(std::move(children))}}));
    placed(59, 0, 0, 10, 10);
    onUi([&] { column->widget()->setRect(0, 0, 300, 300); });
    write(column, "parent", 1);
    settle();

    std::shared_ptr<std::promise<void>> release = holdUi();
    const unsigned batches = WidgetPropertiesSendEvent::posted();
    const size_t from = recorder->writeCount();
    // Padding moves every child right and down.
    base::Variant request;
    request["object"] = column->path();
    request["property"] = "padding";
    request["value"] = members({{"top", 7}, {"left", 3}});
    application.load()->zeq()->postRequest(zeq::Request(request, 1));
    EXPECT_TRUE(flushAnimation());
    EXPECT_TRUE(flushAnimation());
    release->set_value();
    settle();
    EXPECT_EQ(1u, WidgetPropertiesSendEvent::posted() - batches);
    for (int i = 0; i < 10; ++i) {
        const std::vector<Variant> updates =
            updatesOf("zoka.velmar.widgets.widget" + std::to_string(70 + i), from);
        ASSERT_EQ(1u, updates.size()) << i;
        EXPECT_EQ((std::set<std::string>{"renderX", "renderY"}), keys(updates[0])) << updates[0].toString();
        EXPECT_EQ(Variant(3), updates[0]["renderX"]);
    }
}

TEST_F(WidgetBridgeMethodsTest, AnAnimationHoldsRenderChangesUntilItsEnd) {
    const std::shared_ptr<WidgetBridge> tile = placed(53, 0, 0, 20, 20);
    settle();
    const size_t from = recorder->writeCount();
    write(tile, "x", members({{"animate", members({{"end", 200}, {"duration", 400}})}}));
    ASSERT_TRUE(waitForEventsOf(tile, "animationFinished", 1, from));
    const std::vector<zeq::Response> written = since(from);
    size_t end = 0;
    while (!(written[end].type == zeq::MessageType::Event && written[end].name == "animationFinished")) ++end;
    for (size_t i = 0; i + 1 < end; ++i)
        EXPECT_FALSE(written[i].type == zeq::MessageType::PropertiesUpdate &&
                     written[i].object == tile->path() && keys(written[i].data).count("renderX"))
            << "a render update while the widget moved: " << written[i].data.toString();
    ASSERT_GT(end, 0u);
    EXPECT_EQ(zeq::MessageType::PropertiesUpdate, written[end - 1].type);
    EXPECT_EQ(tile->path(), written[end - 1].object);
    EXPECT_TRUE(keys(written[end - 1].data).count("renderX")) << written[end - 1].data.toString();
}

TEST_F(WidgetBridgeMethodsTest, AnObjectDestroyedBeforeItsBatchRunsIsSkipped) {
    std::shared_ptr<WidgetBridge> tile = placed(54, 0, 0, 20, 20);
    settle();
    const std::string path = tile->path();
    std::shared_ptr<std::promise<void>> release = holdUi();
    const size_t from = recorder->writeCount();
    tile->widget()->setWidth(80);
    EXPECT_TRUE(flushAnimation());
    EXPECT_TRUE(flushAnimation());
    EXPECT_NE(0u, tile->pendingChanges());
    tile->invoke(WidgetBridge::Destroy, zeq::Request(Variant(Variant::StringMap()), 1));
    tile.reset();
    release->set_value();
    settle();
    EXPECT_TRUE(updatesOf(path, from).empty());
}

TEST_F(WidgetBridgeMethodsTest, DescriptionsMakeUpdateAndStopAtTheirDepthBound) {
    const std::shared_ptr<WidgetBridge> first = make(members({{"id", 80}, {"text", "one"}}));
    ASSERT_TRUE(first);
    EXPECT_EQ("zoka.velmar.widgets.widget80", first->path());
    const std::shared_ptr<WidgetBridge> again = make(members({{"id", 80}, {"text", "two"}}));
    EXPECT_EQ(first, again);
    EXPECT_EQ("two", first->widget()->text());

    for (const Variant& unusable : {members({{"text", "no id"}}), members({{"id", "eighty"}}), Variant("80")})
        EXPECT_EQ(nullptr, make(unusable)) << unusable.toString();

    onUi([&] {
        WidgetDescription::update(*bridge, descriptions({members({{"id", 80}, {"text", "three"}}),
                                                         members({{"id", 81}, {"text", "unknown"}})}));
        WidgetDescription::update(*bridge, members({{"id", 82}}));
    });
    EXPECT_EQ("three", first->widget()->text());
    EXPECT_EQ(nullptr, onUi([&] { return bridge->getWidget(81); }));
    EXPECT_EQ(nullptr, onUi([&] { return bridge->getWidget(82); }));

    // Image entries: the entry's "data" reaches the image object.
    make(members({{"id", 80}, {"backgroundImage", members({{"data", members({{"alignment", "right"}})}})}}));
    ASSERT_EQ(1, first->childCount());
    EXPECT_EQ(first->path() + ".backgroundImage", first->child(0)->path());

    // Children nested far deeper than any screen: the levels past the
    // bound are skipped, the rest made.
    Variant nested = members({{"id", 1000 + 200}});
    for (int level = 199; level >= 0; --level)
        nested = members({{"id", 1000 + level}, {"children", descriptions({nested})}});
    EXPECT_TRUE(make(nested));
    EXPECT_TRUE(onUi([&] { return bridge->getWidget(1000 + WidgetDescription::kMaxDepth); }));
    EXPECT_EQ(nullptr, onUi([&] { return bridge->getWidget(1000 + WidgetDescription::kMaxDepth + 1); }));
}

// The script's own road: construct "Widget" on the main object makes the
// widget object, and "updateWidget" (run on the animation thread) changes it.
TEST_F(WidgetBridgeMethodsTest, TheMainObjectBuildsAndUpdatesWidgetsFromDescriptions) {
    Variant construct;
    construct["object"] = "zoka.velmar";
    construct["construct"] = "Widget";
    construct["data"] =
        members({{"id", 70}, {"text", "made"}, {"children", descriptions({members({{"id", 71}})})}});
    post(construct);
    const std::shared_ptr<WidgetBridge> made = onUi([&] { return bridge->getWidget(70); });
    ASSERT_TRUE(made);
    EXPECT_EQ("made", made->widget()->text());
    EXPECT_TRUE(onUi([&] { return bridge->getWidget(71); }));

    Variant update;
    update["data"] = descriptions({members({{"id", 70}, {"text", "updated"}})});
    call("updateWidget", update);
    EXPECT_TRUE(flushAnimation());
    EXPECT_EQ("updated", made->widget()->text());
}

TEST_F(WidgetBridgeMethodsTest, AnimationEndsRaceDestroy) {
    placed(90, 0, 0, 10, 10);
    for (int i = 0; i < 40; ++i) {
        const std::shared_ptr<WidgetBridge> tile = placed(100 + i, 0, 0, 10, 10);
        Variant request;
        request["object"] = tile->path();
        request["property"] = "x";
        request["value"] = members({{"animate", members({{"end", 50}, {"duration", 10 + i % 7}})}});
        post(request);
        std::this_thread::sleep_for(std::chrono::milliseconds(i % 13));
        Variant destroy;
        destroy["object"] = tile->path();
        destroy["method"] = "destroy";
        post(destroy);
    }
    settle();
    for (int i = 0; i < 40; ++i) EXPECT_EQ(nullptr, onUi([&] { return bridge->getWidget(100 + i); }));
}

}  // namespace
}  // namespace test
}  // namespace velmar
}  // namespace application
}  // namespace quorvex
