// The media object end to end below the script: the real hub, core
// library, media control and adaptive-streaming player, a title that nginx
// serves, described by the script's own manifest, into a recording playback
// device. What a second connection of the hub hears is what a page would.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CoreHubTest.h"
#include "DeviceMediaControl.h"
#include "MediaBridge.h"
#include "PeerProcess.h"
#include "ServedTitles.h"
#include "TempDir.h"
#include "ZeqTestSupport.h"
#include "ZokLib.h"

namespace quorvex {
namespace zeq {
namespace {

using base::Variant;
using test::map;
using test::RecordingConnection;

const int kTitleSeconds = 6;

class MediaBridgeTitleTest : public test::CoreHubTest {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(s_titles.start(kTitleSeconds)); }
    static void TearDownTestSuite() { s_titles.stop(); }

    void SetUp() override {
        CoreHubTest::SetUp();
        media = std::dynamic_pointer_cast<MediaBridge>(hub->findObject("zoka.media"));
        ASSERT_NE(nullptr, media);
        const auto core = std::dynamic_pointer_cast<ZokLib>(hub->getZokLib());
        ASSERT_NE(nullptr, core);
        // The core library's media control over a player that plays into
        // the recording device.
        media->setMediaControlMaker(test::deviceMediaControlMaker(device, place));
        page = std::make_shared<RecordingConnection>("page", std::set<std::string>{"zoka.media"});
        hub->addEventConnection(page);
    }
    void TearDown() override {
        media.reset();
        CoreHubTest::TearDown();
        place.reset();
    }

    static std::string url(const std::string& title) { return s_titles.url(title); }

    // As the script sends it: through the hub's pool.
    void post(Variant request) {
        request["object"] = "zoka.media";
        hub->postRequest(Request(request, 1));
    }

    // The "type" of each "IMediaControl" event so far, with the state of
    // "statechanged" events.
    std::vector<std::string> eventTypes() {
        std::vector<std::string> types;
        for (const Response& response : page->written()) {
            if (response.type != MessageType::Event || response.name != "IMediaControl") continue;
            std::string type = response.data["type"].string();
            if (type == "statechanged") type += " " + response.data["state"].toString();
            types.push_back(type);
        }
        return types;
    }
    bool heard(const std::string& type, int timeoutMs = 30000) {
        return page->waitFor(
                       [&](const Response& response) {
                           std::string seen = response.data["type"].string();
                           if (seen == "statechanged") seen += " " + response.data["state"].toString();
                           return response.name == "IMediaControl" && seen == type;
                       },
                       timeoutMs)
                   .type == MessageType::Event;
    }

    static quorvex::test::SuiteTitles s_titles;

    std::shared_ptr<quorvex::test::RecordingPlaybackDevice> device =
        std::make_shared<quorvex::test::RecordingPlaybackDevice>();
    std::shared_ptr<mediacontrol::IAdaptiveStreamingPlayer> place;
    std::shared_ptr<MediaBridge> media;
    std::shared_ptr<RecordingConnection> page;
};

quorvex::test::SuiteTitles MediaBridgeTitleTest::s_titles;

// Open with the script's manifest: the opening state, the completed open,
// then the object's own play starts the title at 0; close ends it.
TEST_F(MediaBridgeTitleTest, OpenPlaysAndClosesAScriptTitle) {
    const Variant manifest =
        test::vendorScriptManifest(url("vendor_v1"), url("vendor_audio"), kTitleSeconds * 1000);
    post(map({{"method", "open"},
              {"movieId", 90001},
              {"trackerId", 5},
              {"manifest", manifest},
              {"manifestComplete", true}}));
    ASSERT_TRUE(heard("opencomplete"));
    std::vector<std::string> types = eventTypes();
    ASSERT_FALSE(types.empty());
    EXPECT_EQ("statechanged 0", types.front());
    // Loaded: stopped until the object's own play, or already playing.
    const Variant loaded = media->propertyMap(false).at("state");
    EXPECT_TRUE(loaded == Variant(3) || loaded == Variant(1)) << loaded.toString();

    post(map({{"method", "close"}}));
    ASSERT_TRUE(heard("statechanged 4"));
    types = eventTypes();
    const auto at = [&](const std::string& type) {
        return std::find(types.begin(), types.end(), type) - types.begin();
    };
    EXPECT_LT(at("statechanged 0"), at("opencomplete"));
    EXPECT_LT(at("opencomplete"), at("statechanged 4"));
    EXPECT_EQ(Variant(4), media->propertyMap(false).at("state"));
}

}  // namespace
}  // namespace zeq
}  // namespace quorvex
