// The debugger object's inspection tools, called by a debugging client on a
// second hub connection: the resource fetch against a real nginx, the
// widget-tree dump, render debug flags, overlays, cache and cookie
// clearing, and reload.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AppConfiguration.h"
#include "Base64.h"
#include "CookieManager.h"
#include "DebugFlags.h"
#include "NetworkManager.h"
#include "PeerProcess.h"
#include "ResourceCache.h"
#include "ResourceTestRequest.h"
#include "Screen.h"
#include "TestPaths.h"
#include "VelmarBridge.h"
#include "WaitFor.h"
#include "Widget.h"
#include "bridges/ScriptValues.h"
#include "debugger/DebuggerClientFixture.h"

namespace quorvex {
namespace application {
namespace velmar {
namespace {

using base::Variant;

using test::members;

class DebuggerToolsTest : public test::DebuggerClientTest {
protected:
    void SetUp() override {
        test::DebuggerClientTest::SetUp();
        if (HasFatalFailure()) return;
        const std::string pages = folder.path() + "/pages";
        std::filesystem::create_directories(pages);
        std::ofstream(pages + "/code.js") << "var fromResource = 'here';\n";
        std::ofstream(pages + "/empty.txt");
        std::ofstream(pages + "/page.js") << "var pageLoaded = true;";
        ASSERT_TRUE(
            nginx.startPython(quorvex::test::sourcePath("tests/peers/nginx_peer.py"),
                              {"--size", "16", "--small", "16", "--ui-site", "--serve", pages + "/code.js",
                               "--serve", pages + "/empty.txt", "--serve", pages + "/page.js"}));
        site = "http://127.0.0.1:" + std::to_string(nginx.port());
    }

    // The answer event of a tool that answers; null when none came.
    Variant answerOf(const std::string& method, const Variant& arguments, const char* event) {
        const size_t from = recorder->writeCount();
        request(method, arguments);
        return waitForDebuggerEvent(event, from);
    }

    // A widget object made from a description, as the page's script makes it.
    void makeWidget(const Variant& description) {
        Variant construct;
        construct["object"] = "zoka.velmar";
        construct["construct"] = "Widget";
        construct["data"] = description;
        post(construct);
    }
    // Shows the widget as the scene's root and waits until it is: the tools
    // then read a tree the hub's workers are done with.
    void setRoot(int32_t id) {
        Variant set;
        set["object"] = "zoka.velmar.scene";
        set["property"] = "widget";
        set["value"] = id;
        post(set);
        ASSERT_TRUE(quorvex::test::waitFor([&] {
            const std::shared_ptr<Widget> widget = Widget::find(id);
            return widget && application.load()->screen()->root() == widget;
        }));
    }
    // The debug rectangles in the screen's overlay (which also holds the
    // splash until something replaces it).
    std::vector<std::shared_ptr<Widget>> overlays() {
        std::vector<std::shared_ptr<Widget>> boxes;
        if (std::shared_ptr<Widget> overlay = application.load()->screen()->overlay())
            for (const std::shared_ptr<Widget>& child : overlay->children())
                if (child->name().rfind("Overlay:", 0) == 0) boxes.push_back(child);
        return boxes;
    }

    quorvex::test::PeerProcess nginx;
    std::string site;
};

TEST_F(DebuggerToolsTest, ResourceAnswersTheBodyInBase64OrAnError) {
    const struct {
        std::string url;
        bool error;
        const char* contentType;  // null: absent
        std::string body;         // empty: no "data"
    } cases[] = {
        {site + "/code.js", false, "application/javascript", "var fromResource = 'here';\n"},
        {site + "/empty.txt", false, "text/plain", ""},
        {site + "/missing.txt", false, "text/html", "?"},  // the server's 404 page is an answer
        {"http://127.0.0.1:9/refused.txt", true, nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const Variant answer = answerOf("resource", members({{"url", c.url}}), "ResourceResponse");
        ASSERT_FALSE(answer.isNull());
        EXPECT_EQ(c.url, answer["url"].string());
        EXPECT_EQ(c.error, answer["error"].boolean());
        if (c.contentType)
            EXPECT_EQ(0u, answer["contentType"].string().find(c.contentType))
                << answer["contentType"].string();
        else
            EXPECT_TRUE(answer["contentType"].isNull());
        if (c.body == "?")
            EXPECT_FALSE(answer["data"].string().empty());
        else if (c.body.empty())
            EXPECT_TRUE(answer["data"].isNull());
        else
            EXPECT_EQ(base::Base64::encode(c.body), answer["data"].string());
    }

    // Without a usable url nothing is fetched and nothing answered.
    for (const Variant& arguments : {members({}), members({{"url", ""}})}) {
        const size_t from = recorder->writeCount();
        request("resource", arguments);
        EXPECT_EQ(std::vector<std::string>{"url"}, missingArguments("resource", from));
        EXPECT_TRUE(debuggerEvents("ResourceResponse", from).empty());
    }
}

TEST_F(DebuggerToolsTest, ResourceKeepsThePlainHttpPolicyOfTheUi) {
    AppConfiguration::urlFilter = true;
    const Variant refused = answerOf("resource", members({{"url", site + "/code.js"}}), "ResourceResponse");
    AppConfiguration::urlFilter = false;
    EXPECT_TRUE(refused["error"].boolean()) << "plain http beyond the local backend is refused";
    EXPECT_TRUE(refused["data"].isNull());
}

TEST_F(DebuggerToolsTest, SceneDumpsTheRootTreeAndEchoesTheId) {
    onUi([&] { application.load()->screen()->setRoot(nullptr); });
    Variant answer = answerOf("scene", members({{"id", 7}}), "SceneResponse");
    EXPECT_EQ(7, answer["id"].integer());
    EXPECT_TRUE(answer["root"].isNull());

    makeWidget(members({{"id", 50},
                        {"width", 200},
                        {"height", 100},
                        {"children", Variant::Array{members({{"id", 51}, {"parent", 50}})}}}));
    setRoot(50);
    ASSERT_TRUE(onUi([&] { return application.load()->screen()->root() != nullptr; }));
    answer = answerOf("scene", members({}), "SceneResponse");
    EXPECT_TRUE(answer["id"].isNull());
    const Variant& root = answer["root"];
    EXPECT_EQ(50, root["id"].integer());
    ASSERT_EQ(1u, root["children"].size());
    EXPECT_EQ(51, root["children"][size_t(0)]["id"].integer());
    EXPECT_EQ(200, root["width"].integer());
}

TEST_F(DebuggerToolsTest, EnableRenderTogglesOrSetsDebugFlags) {
    DebugFlags::drawWidgetRectangles = false;
    const Variant toggle = members({{"types", Variant::Array{Variant("drawWidgetRectangles")}}});
    const Variant setOn =
        members({{"types", Variant::Array{members({{"name", "drawWidgetRectangles"}, {"value", true}})}}});
    const struct {
        const char* step;
        Variant arguments;
        bool expected;
    } steps[] = {
        {"a name toggles", toggle, true},
        {"and toggles back", toggle, false},
        {"a map sets", setOn, true},
        {"setting again keeps it", setOn, true},
        {"a map instead of an array does nothing",
         members({{"types", members({{"name", "drawWidgetRectangles"}, {"value", false}})}}), true},
        {"an unknown name is skipped, the rest applied",
         members({{"types",
                   Variant::Array{Variant("noSuchDebugFlag"), Variant(5), Variant("drawWidgetRectangles")}}}),
         false},
    };
    for (const auto& s : steps) {
        request("enableRender", s.arguments);
        EXPECT_EQ(s.expected, DebugFlags::drawWidgetRectangles.load()) << s.step;
    }
    DebugFlags::drawWidgetRectangles = false;
}

TEST_F(DebuggerToolsTest, OverlayCoversWidgetsAndReplaceRemovesThem) {
    makeWidget(members({{"id", 60}, {"x", 40}, {"y", 30}, {"width", 100}, {"height", 50}}));
    setRoot(60);
    auto box = [&](size_t i) { return overlays().at(i); };
    auto rectOf = [](const std::shared_ptr<Widget>& w) {
        return std::vector<int32_t>{w->x(), w->y(), w->width(), w->height()};
    };

    request("overlay", members({{"widget", 60}, {"color", members({{"r", 255}})}}));
    ASSERT_EQ(1u, overlays().size());
    EXPECT_EQ((std::vector<int32_t>{40, 30, 100, 50}), rectOf(box(0)));
    EXPECT_EQ((Color{255, 0, 0, 255}), box(0)->backgroundColor()) << "opaque red";

    request("overlay", members({{"widget", 60}}));
    ASSERT_EQ(2u, overlays().size());
    EXPECT_EQ((Color{100, 100, 220, 100}), box(1)->backgroundColor()) << "the default colour";

    request("overlay", members({{"replace", true}, {"widget", 60}, {"x", 0}, {"width", 100}}));
    ASSERT_EQ(1u, overlays().size());
    EXPECT_EQ((std::vector<int32_t>{0, 30, 100, 50}), rectOf(box(0)));

    request("overlay", members({{"replace", Variant()}}));
    EXPECT_TRUE(overlays().empty()) << "replace alone removes everything";

    request("overlay", members({{"widget", 60}}));
    ASSERT_EQ(1u, overlays().size());
    request("overlay", members({{"widget", 999}}));
    EXPECT_TRUE(overlays().empty()) << "an empty rectangle removes the overlays too";
}

TEST_F(DebuggerToolsTest, ClearingEmptiesTheCachesAndTheCookieJar) {
    auto cached = std::make_shared<test::RecordingResourceRequest>(site + "/site/data.json");
    ResourceCache::instance()->load(cached, 0);
    ASSERT_TRUE(cached->waitFinished());
    ASSERT_GT(ResourceCache::instance()->count(), 0u);
    std::shared_ptr<NetworkManager::CookieManager> cookies = NetworkManager::instance()->cookieManager();
    ASSERT_FALSE(cookies->serialize(site + "/site/", true).empty()) << "the site set its cookies";

    request("clearNetworkCache");
    EXPECT_EQ(0u, ResourceCache::instance()->count());
    EXPECT_FALSE(cookies->serialize(site + "/site/", true).empty()) << "cookies are not the cache";

    request("clearNetworkCookies");
    EXPECT_TRUE(cookies->serialize(site + "/site/", true).empty());
}

TEST_F(DebuggerToolsTest, ReloadLoadsTheCurrentPageAgain) {
    onUi([&] { application.load()->loadLocation(site + "/page.js"); });
    ASSERT_TRUE(waitForScript("typeof pageLoaded !== 'undefined'"));
    eval("var beforeReload = true;");
    ASSERT_TRUE(eval("typeof beforeReload !== 'undefined'").boolean());
    request("reload");
    EXPECT_TRUE(waitForScript("typeof beforeReload === 'undefined' && typeof pageLoaded !== 'undefined'"));
    EXPECT_EQ(site + "/page.js", onUi([&] { return application.load()->currentUrl(); }));
}

}  // namespace
}  // namespace velmar
}  // namespace application
}  // namespace quorvex
