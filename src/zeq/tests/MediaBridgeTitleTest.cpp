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

#include "ASPlayer.h"
#include "AdaptiveStreamingPlayer.h"
#include "BufferManagerNative.h"
#include "CoreHubTest.h"
#include "MediaBridge.h"
#include "MediaControl.h"
#include "MediaControlInternal.h"
#include "PeerProcess.h"
#include "RecordingPlaybackDevice.h"
#include "ServedTitles.h"
#include "TempDir.h"
#include "WaitFor.h"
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
        media->setMediaControlMaker([this](const std::shared_ptr<IZokLib>& library) {
            const auto zok = std::dynamic_pointer_cast<ZokLib>(library);
            mediacontrol::AdaptiveStreamingPlayer::Environment environment;
            environment.device = device;
            environment.bufferManager = std::make_shared<device::BufferManagerNative>(0x233000, 0x2000000);
            environment.system = zok->getSystem();
            environment.sdkVersion = "4.0.64-release-";
            place = std::make_shared<mediacontrol::ASPlayer>(
                std::make_shared<mediacontrol::AdaptiveStreamingPlayer>(*zok, environment));
            // The library's shared player, as the runtime's media control
            // makes it, so that the object's statistics ask this one.
            zok->sharedStreamingPlayer() = place;
            mediacontrol::MediaControlCore mediaCore = zok->mediaControlCore();
            mediaCore.player = &place;
            return std::shared_ptr<mediacontrol::IMediaControl>(
                std::make_shared<mediacontrol::MediaControl>(mediaCore, zok->getManifestCache()));
        });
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

    // The data of the first "IMediaControl" event of that type written from
    // number from on; null when none came.
    Variant awaited(const std::string& type, size_t from) {
        const Response response = page->waitFor(
            [&](const Response& r) { return r.name == "IMediaControl" && r.data["type"].string() == type; },
            30000, from);
        return response.type == MessageType::Event ? response.data : Variant();
    }
    // What a statistics method sends.
    Variant statistics(const std::string& method) {
        const size_t from = page->writeCount();
        post(map({{"method", method}}));
        return awaited(method == "obtainPlaybackStat" ? "playbackstat" : "streamingstat", from);
    }
    // Opens the title with the script's own manifest.
    void openScriptTitle() {
        post(map({{"method", "open"},
                  {"movieId", 90001},
                  {"trackerId", 5},
                  {"manifest", scriptManifest()},
                  {"manifestComplete", true}}));
    }
    static Variant scriptManifest() {
        return map({
            {"cdn_id", 3},
            {"cdn_name", "local"},
            {"duration", kTitleSeconds * 1000},
            {"video_streams", Variant::Array{map({{"url", url("vendor_v1")},
                                                  {"content_profile", "playready-h264mpl31-piff"},
                                                  {"downloadable_id", "v1"},
                                                  {"bitrate", 150}})}},
            {"audio_streams", Variant::Array{map({{"url", url("vendor_audio")},
                                                  {"content_profile", "ddplus-5.1-piff"},
                                                  {"downloadable_id", "a1"},
                                                  {"bitrate", 64},
                                                  {"track_id", "A-en"},
                                                  {"language", "en"},
                                                  {"channels", "2.0"}})}},
        });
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
    openScriptTitle();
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

// While the title plays, the device's counters and the streaming engine's
// last report reach the script: the recording device counts the blocks it
// decoded and reports no other counter, which stay -1. Once the title is
// closed there is no device to ask.
TEST_F(MediaBridgeTitleTest, StatisticsOfAPlayingTitle) {
    openScriptTitle();
    ASSERT_TRUE(heard("opencomplete"));
    post(map({{"method", "play"}, {"ms", 0}}));
    ASSERT_TRUE(quorvex::test::waitFor(
        [&] { return device->read([&] { return device->blocks[0] > 0 && device->blocks[1] > 0; }); }));

    const Variant counters = statistics("obtainPlaybackStat");
    for (const char* medium : {"audio", "video"}) {
        SCOPED_TRACE(medium);
        const Variant& record = counters[medium];
        EXPECT_GT(record["numDecoded"].integer(), 0);
        for (const char* unreported : {"numSkipped", "numReducedQualityDecodes", "numDecoderErrors",
                                       "numRendered", "numDropped", "numRendererErrors"})
            EXPECT_EQ(Variant(-1), record[unreported]) << unreported;
    }

    const Variant report = statistics("obtainStreamingStat");
    EXPECT_TRUE(report["error"].isNull()) << report.toString();
    EXPECT_EQ(Variant::Type::Integer, report["playbackTime"].type()) << report.toString();
    const Variant& location = report["location"];
    EXPECT_FALSE(location["bandwidth"].isNull()) << report.toString();
    EXPECT_FALSE(location["name"].isNull()) << report.toString();
    std::set<long long> types;
    for (const Variant& stat : report["stat"].array()) types.insert(stat["type"].integer());
    EXPECT_EQ((std::set<long long>{0, 1}), types) << report.toString();

    post(map({{"method", "close"}}));
    ASSERT_TRUE(heard("statechanged 4"));
    const Variant closed = statistics("obtainPlaybackStat");
    EXPECT_EQ(Variant(-1), closed["video"]["numDecoded"]) << closed.toString();
    EXPECT_EQ(Variant(-1), closed["audio"]["numDecoded"]) << closed.toString();
}

}  // namespace
}  // namespace zeq
}  // namespace quorvex
