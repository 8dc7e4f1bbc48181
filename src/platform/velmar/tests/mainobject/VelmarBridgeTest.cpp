#include <gtest/gtest.h>

#include "CookieManager.h"
#include "MainObjectFixture.h"
#include "ScreenBridge.h"
#include "ScriptEngine.h"
#include "VelmarConfiguration.h"

namespace quorvex {
namespace application {
namespace velmar {
namespace test {
namespace {

using base::Variant;

class VelmarBridgeTest : public MainObjectTest {
protected:
    void SetUp() override {
        options = {"--user-name", "viewer@example.com", "--user-password", "hunter2-secret"};
        MainObjectTest::SetUp();
    }
};

bool mentions(const Variant& value, const std::string& text) {
    switch (value.type()) {
        case Variant::Type::String:
            return value.string().find(text) != std::string::npos;
        case Variant::Type::Array:
            for (const Variant& item : value.array())
                if (mentions(item, text)) return true;
            return false;
        case Variant::Type::StringMap:
            for (const auto& entry : value.map())
                if (entry.first.find(text) != std::string::npos || mentions(entry.second, text)) return true;
            return false;
        default:
            return false;
    }
}

TEST_F(VelmarBridgeTest, HangsBelowTheRootWithTheScreenObject) {
    EXPECT_EQ("zoka.velmar", bridge->path());
    ASSERT_TRUE(bridge->scene());
    EXPECT_EQ("zoka.velmar.scene", bridge->scene()->path());
}

TEST_F(VelmarBridgeTest, ReadsItsSettings) {
    EXPECT_EQ("viewer@example.com", property("email").string());
    EXPECT_EQ("en_US", property("defaultLocale").string());
    EXPECT_EQ(Variant::Type::Null, property("diskCacheConfiguration").type()) << "no disk cache runs";
    const Variant formats = property("imageFormats");
    ASSERT_EQ(Variant::Type::Array, formats.type());
    EXPECT_TRUE(mentions(formats, "png"));
    const Variant surfaces = property("surfaceCacheCapacity");
    EXPECT_EQ(26214400, surfaces["browse"].integer());
    EXPECT_EQ(26214400, surfaces["playback"].integer()) << "playback follows browse unless set";
    EXPECT_EQ(3145728, property("textSurfaceCacheCapacity")["browse"].integer());
    const Variant fonts = property("fonts");
    ASSERT_EQ(Variant::Type::StringMap, fonts.type());
    for (const auto& family : fonts.map()) {
        ASSERT_EQ(Variant::Type::Array, family.second.type());
        EXPECT_FALSE(family.second[size_t(0)]["fileName"].string().empty());
    }
}

TEST_F(VelmarBridgeTest, ThePasswordNeverLeavesTheObject) {
    const size_t from = 0;
    EXPECT_TRUE(property("password").isNull());
    // Full descriptions of the tree, as new connections get them.
    post(Variant(Variant::StringMap{{"object", "zoka.velmar"}, {"method", "sync"}}));
    post(Variant(Variant::StringMap{{"object", "zoka.velmar"}, {"method", "propertyUpdate"}}));
    EXPECT_FALSE(onUi([&] { return bridge->propertyMap(true); }).count("password"));
    for (const zeq::Response& response : since(from))
        EXPECT_FALSE(mentions(response.data, "hunter2")) << zeq::test::describeResponse(response);
    EXPECT_FALSE(property("email").isNull()) << "other values still read";
}

TEST_F(VelmarBridgeTest, WritableSettingsAndRefusedOnes) {
    setProperty("defaultLocale", "de_DE");
    EXPECT_EQ("de_DE", property("defaultLocale").string());
    setProperty("defaultLocale", Variant(Variant::Array{}));
    EXPECT_EQ("", property("defaultLocale").string()) << "a value that is not text sets the empty text";
    setProperty("defaultLocale", "en_US");

    setProperty("garbageCollectTimeout", -1);
    EXPECT_EQ(-1, property("garbageCollectTimeout").integer());
    EXPECT_EQ(-1, onUi([&] { return engine().garbageCollectTimeout(); }));

    // Read-only ones, and fonts, which has no setter.
    const std::string before = property("email").string();
    for (const char* name : {"email", "fonts", "cookie", "imageFormats", "password"}) {
        const size_t from = recorder->writeCount();
        setProperty(name, "changed");
        for (const zeq::Response& response : since(from))
            EXPECT_NE(zeq::MessageType::SetProperty, response.type) << name << " was accepted";
    }
    EXPECT_EQ(before, property("email").string());
}

TEST_F(VelmarBridgeTest, MissingArgumentsAreReportedByName) {
    struct Case {
        const char* method;
        Variant arguments;
        const char* missing;
    };
    const Case cases[] = {
        {"destroyWidget", Variant(Variant::StringMap()), "id"},
        {"eval", Variant(Variant::StringMap()), "script"},
        {"garbageCollect", Variant(Variant::StringMap()), "id"},
        {"getRenderedFps", Variant(Variant::StringMap{{"id", Variant()}}), "id"},
        {"startRequest", Variant(Variant::StringMap{{"id", 1}}), "url"},
        {"startRequest", Variant(Variant::StringMap{{"url", "http://127.0.0.1:1/"}}), "id"},
        {"startTimer", Variant(Variant::StringMap{{"interval", 10}}), "id"},
        {"startTimer", Variant(Variant::StringMap{{"id", 1}}), "interval"},
        {"startTimer", Variant(Variant::StringMap{{"id", "not a number"}, {"interval", 10}}), "id"},
        {"stopRequest", Variant(Variant::StringMap()), "id"},
        {"stopTimer", Variant(Variant::StringMap()), "id"},
        {"updateWidget", Variant(Variant::StringMap()), "data"},
    };
    for (const Case& test : cases) {
        const size_t from = recorder->writeCount();
        call(test.method, test.arguments);
        // updateWidget answers from the animation thread.
        for (int wait = 0; wait < 500 && missing(test.method, from).empty(); ++wait) pause(10);
        EXPECT_EQ(std::vector<std::string>{test.missing}, missing(test.method, from)) << test.method;
    }
    EXPECT_EQ(0u, bridge->timerCount());
    EXPECT_EQ(0u, bridge->requestCount()) << "nothing was started";

    // setCookie without either argument is not an error.
    const size_t from = recorder->writeCount();
    call("setCookie");
    EXPECT_TRUE(missing("setCookie", from).empty());
}

TEST_F(VelmarBridgeTest, EventsWithTheScriptsId) {
    size_t from = recorder->writeCount();
    call("garbageCollect", Variant(Variant::StringMap{{"id", 4}}));
    call("getRenderedFps", Variant(Variant::StringMap{{"id", "5"}}));
    call("setCookie", Variant(Variant::StringMap{{"cookie", "a=b"}, {"id", 6}}));
    ASSERT_EQ(1u, events("garbageCollected", from).size());
    EXPECT_EQ(4, events("garbageCollected", from)[0]["id"].integer());
    ASSERT_EQ(1u, events("getRenderedFps", from).size());
    EXPECT_EQ(5, events("getRenderedFps", from)[0]["id"].integer());
    EXPECT_EQ(0, events("getRenderedFps", from)[0]["fps"].integer()) << "no figure before the FPS timer ran";
    ASSERT_EQ(1u, events("setCookie", from).size());
    EXPECT_EQ(6, events("setCookie", from)[0]["id"].integer());

    // A collection without an id still runs before the id is missed.
    from = recorder->writeCount();
    call("garbageCollect");
    EXPECT_TRUE(events("garbageCollected", from).empty());
    EXPECT_EQ(std::vector<std::string>{"id"}, missing("garbageCollect", from));
}

TEST_F(VelmarBridgeTest, SetCookieRefusesTextThatWouldSplitAHeader) {
    // The cookie would go out in the "Cookie" header of every request.
    const size_t from = recorder->writeCount();
    int id = 0;
    for (const char* cookie : {"a=b\r\nX-Injected: 1", "c=d\n", "e\r=f", "g=h"})
        call("setCookie", Variant(Variant::StringMap{{"cookie", cookie}, {"id", ++id}}));
    ASSERT_TRUE(waitForEvents("setCookie", 4, from));
    const std::string url = onUi([&] { return application.load()->currentUrl(); });
    EXPECT_EQ("g=h", onUi([&] {
                  return application.load()->networkManager()->cookieManager()->serialize(url, true);
              }))
        << url;
}

TEST_F(VelmarBridgeTest, EvalRunsScriptAndNotesItsSource) {
    onUi([&] {
        engine().load("");
        engine().start();
    });
    call("eval",
         Variant(Variant::StringMap{{"script", "var evaluated = 6 * 7;"}, {"file", "test://evaluated.js"}}));
    EXPECT_EQ(42.0, eval("evaluated").doubleValue());
    EXPECT_TRUE(onUi([&] { return engine().sources().count("test://evaluated.js") == 1; }));
    call("eval", Variant(Variant::StringMap{{"script", "var plain = 1;"}, {"file", "no scheme"}}));
    EXPECT_FALSE(onUi([&] { return engine().sources().count("no scheme") == 1; }));
}

TEST_F(VelmarBridgeTest, ASystemFileWithoutCacheSettingsRemovesTheStoredOnes) {
    onUi([&] {
        application.load()->secureStoreSet("Velmar/DiskCache", "{\"capacity\":1}");
        application.load()->secureStoreSet("Velmar/SurfaceCache", "{\"capacity\":2}");
        bridge->systemDataChanged("systemFile");
    });
    EXPECT_EQ("", onUi([&] { return application.load()->secureStoreGet("Velmar/DiskCache"); }));
    EXPECT_EQ("", onUi([&] { return application.load()->secureStoreGet("Velmar/SurfaceCache"); }));
    // Other parameters leave the keys alone.
    onUi([&] {
        application.load()->secureStoreSet("Velmar/DiskCache", "{\"capacity\":1}");
        bridge->systemDataChanged("somethingElse");
    });
    EXPECT_EQ("{\"capacity\":1}",
              onUi([&] { return application.load()->secureStoreGet("Velmar/DiskCache"); }));
}

TEST_F(VelmarBridgeTest, ALocationChangeMarksTheServicesReadyAndUpdatesLocationThenCookie) {
    const size_t from = recorder->writeCount();
    onUi([&] { bridge->locationChanged(); });
    EXPECT_TRUE(services->isReady());
    std::vector<std::string> updated;
    for (const zeq::Response& response : since(from))
        if (response.type == zeq::MessageType::PropertiesUpdate && response.object == "zoka.velmar")
            for (const auto& entry : response.data.map()) updated.push_back(entry.first);
    EXPECT_EQ((std::vector<std::string>{"cookie", "location"}), updated);
}

TEST_F(VelmarBridgeTest, ResetDropsTheWidgetsContainerButKeepsTheScreen) {
    std::shared_ptr<zeq::ZvObject> widgets = onUi([&] { return bridge->widgets(); });
    EXPECT_EQ("zoka.velmar.widgets", widgets->path());
    std::weak_ptr<zeq::ZvObject> gone = widgets;
    widgets.reset();
    onUi([&] { bridge->reset(); });
    EXPECT_TRUE(gone.expired());
    ASSERT_TRUE(bridge->scene());
    EXPECT_EQ("zoka.velmar.scene", bridge->scene()->path());
    EXPECT_FALSE(bridge->getWidget(-1));
}

}  // namespace
}  // namespace test
}  // namespace velmar
}  // namespace application
}  // namespace quorvex
