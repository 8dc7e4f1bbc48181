#ifndef QUORVEX_ZEQ_TESTS_MEDIATITLEFIXTURE_H
#define QUORVEX_ZEQ_TESTS_MEDIATITLEFIXTURE_H

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ASPlayer.h"
#include "AdaptiveStreamingPlayer.h"
#include "BufferManagerNative.h"
#include "CoreHubTest.h"
#include "MediaBridge.h"
#include "MediaControl.h"
#include "MediaControlInternal.h"
#include "RecordingPlaybackDevice.h"
#include "ServedTitles.h"
#include "ZeqTestSupport.h"
#include "ZokLib.h"

namespace quorvex {
namespace zeq {
namespace test {

// The media object end to end below the script: the real hub, core library,
// media control and adaptive-streaming player, the vendor titles that nginx
// serves, described by the script's own manifest, into a recording playback
// device. What a second connection of the hub hears is what a page would.
class MediaTitleTest : public CoreHubTest {
protected:
    static const int kTitleSeconds = 6;

    static void SetUpTestSuite() { ASSERT_TRUE(s_titles.start(kTitleSeconds)); }
    static void TearDownTestSuite() { s_titles.stop(); }

    void SetUp() override {
        CoreHubTest::SetUp();
        media = std::dynamic_pointer_cast<MediaBridge>(hub->findObject("zoka.media"));
        ASSERT_NE(nullptr, media);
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

    // The script's manifest of the served title: one video and one audio
    // stream.
    static base::Variant scriptManifest() {
        return map({
            {"cdn_id", 3},
            {"cdn_name", "local"},
            {"duration", kTitleSeconds * 1000},
            {"video_streams", base::Variant::Array{map({{"url", s_titles.url("vendor_v1")},
                                                        {"content_profile", "playready-h264mpl31-piff"},
                                                        {"downloadable_id", "v1"},
                                                        {"bitrate", 150}})}},
            {"audio_streams", base::Variant::Array{map({{"url", s_titles.url("vendor_audio")},
                                                        {"content_profile", "ddplus-5.1-piff"},
                                                        {"downloadable_id", "a1"},
                                                        {"bitrate", 64},
                                                        {"track_id", "A-en"},
                                                        {"language", "en"},
                                                        {"channels", "2.0"}})}},
        });
    }

    // As the script sends it: through the hub's pool.
    void post(base::Variant request) {
        request["object"] = "zoka.media";
        hub->postRequest(Request(request, 1));
    }
    // Opens the served title with the script's own manifest.
    void openScriptTitle() {
        post(map({{"method", "open"},
                  {"movieId", 90001},
                  {"trackerId", 5},
                  {"manifest", scriptManifest()},
                  {"manifestComplete", true}}));
    }

    // The "type" of each "IMediaControl" event so far, with the state of
    // "statechanged" events.
    std::vector<std::string> eventTypes() {
        std::vector<std::string> types;
        for (const Response& response : page->written())
            if (response.type == MessageType::Event && response.name == "IMediaControl")
                types.push_back(typeOf(response));
        return types;
    }
    // Whether an "IMediaControl" event of that type came after the first
    // `from` writes, waiting up to 30 s.
    bool heard(const std::string& type, size_t from = 0) {
        return page->waitFor(
                       [&](const Response& response) {
                           return response.name == "IMediaControl" && typeOf(response) == type;
                       },
                       30000, from)
                   .type == MessageType::Event;
    }
    // The data of the first "IMediaControl" event of that type written from
    // number from on; null when none came.
    base::Variant awaited(const std::string& type, size_t from) {
        const Response response = page->waitFor(
            [&](const Response& r) { return r.name == "IMediaControl" && r.data["type"].string() == type; },
            30000, from);
        return response.type == MessageType::Event ? response.data : base::Variant();
    }
    // What a statistics method sends.
    base::Variant statistics(const std::string& method) {
        const size_t from = page->writeCount();
        post(map({{"method", method}}));
        return awaited(method == "obtainPlaybackStat" ? "playbackstat" : "streamingstat", from);
    }

    inline static quorvex::test::SuiteTitles s_titles;

    std::shared_ptr<quorvex::test::RecordingPlaybackDevice> device =
        std::make_shared<quorvex::test::RecordingPlaybackDevice>();
    std::shared_ptr<mediacontrol::IAdaptiveStreamingPlayer> place;
    std::shared_ptr<MediaBridge> media;
    std::shared_ptr<RecordingConnection> page;

private:
    static std::string typeOf(const Response& response) {
        std::string type = response.data["type"].string();
        if (type == "statechanged") type += " " + response.data["state"].toString();
        return type;
    }
};

}  // namespace test
}  // namespace zeq
}  // namespace quorvex

#endif
