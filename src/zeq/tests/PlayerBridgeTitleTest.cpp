// The player object end to end below the script: the real hub and core
// library, the adaptive-streaming player over a recording playback device,
// and a title that nginx serves, described by the script's own manifest.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ASPlayer.h"
#include "AdaptiveStreamingPlayer.h"
#include "BufferManagerNative.h"
#include "CoreHubTest.h"
#include "PeerProcess.h"
#include "PlayerBridge.h"
#include "RecordingPlaybackDevice.h"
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

class PlayerBridgeTitleTest : public test::CoreHubTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(titles.start(6));
        CoreHubTest::SetUp();
        object = std::dynamic_pointer_cast<PlayerBridge>(hub->findObject("zoka.player"));
        ASSERT_NE(nullptr, object);
        const auto core = std::dynamic_pointer_cast<ZokLib>(hub->getZokLib());
        ASSERT_NE(nullptr, core);
        // The library's shared player was made when the library came.
        EXPECT_EQ(core->sharedStreamingPlayer(), object->player());
        mediacontrol::AdaptiveStreamingPlayer::Environment environment;
        environment.device = device;
        environment.bufferManager = std::make_shared<device::BufferManagerNative>(0x233000, 0x2000000);
        environment.system = core->getSystem();
        environment.sdkVersion = "4.0.64-release-";
        object->setPlayer(std::make_shared<mediacontrol::ASPlayer>(
            std::make_shared<mediacontrol::AdaptiveStreamingPlayer>(*core, environment)));
        page = std::make_shared<RecordingConnection>("page", std::set<std::string>{"zoka.player"});
        hub->addEventConnection(page);
    }
    void TearDown() override {
        if (object) object->setPlayer(nullptr);
        object.reset();
        CoreHubTest::TearDown();
    }
    std::string url(const std::string& title) { return titles.url(title); }
    void post(Variant request) {
        request["object"] = "zoka.player";
        hub->postRequest(Request(request, 1));
    }
    bool heard(const std::string& type, int timeoutMs = 30000) {
        return page->waitFor(
                       [&](const Response& r) {
                           std::string seen = r.data["type"].string();
                           if (seen == "statechanged") seen += " " + r.data["state"].toString();
                           return r.name == "IASPlayer" && seen == type;
                       },
                       timeoutMs)
                   .type == MessageType::Event;
    }
    std::vector<std::string> heardTypes() {
        std::vector<std::string> types;
        for (const Response& r : page->written()) {
            if (r.name != "IASPlayer") continue;
            std::string type = r.data["type"].string();
            if (type == "statechanged") type += " " + r.data["state"].toString();
            types.push_back(type);
        }
        return types;
    }

    quorvex::test::SuiteTitles titles;
    std::shared_ptr<quorvex::test::RecordingPlaybackDevice> device =
        std::make_shared<quorvex::test::RecordingPlaybackDevice>();
    std::shared_ptr<PlayerBridge> object;
    std::shared_ptr<RecordingConnection> page;
};

TEST_F(PlayerBridgeTitleTest, OpensPlaysAndClosesAScriptTitle) {
    const Variant urlVideo = Variant::Array{map({{"url", url("vendor_v1")}, {"cdnid", "local"}})};
    const Variant urlAudio = Variant::Array{map({{"url", url("vendor_audio")}, {"cdnid", "local"}})};
    const Variant manifest =
        map({{"tracks", Variant::Array{
                            map({{"type", 1},
                                 {"streams", Variant::Array{map({{"id", "v1"},
                                                                 {"profile", "playready-h264mpl31-piff"},
                                                                 {"res_w", 1280},
                                                                 {"res_h", 720},
                                                                 {"pix_w", 1},
                                                                 {"pix_h", 1},
                                                                 {"bitrate", 150},
                                                                 {"urls", urlVideo}})}}}),
                            map({{"type", 0},
                                 {"bcp47", "en"},
                                 {"iso639_1", "en"},
                                 {"iso639_2", "eng"},
                                 {"desc", "English"},
                                 {"isnative", true},
                                 {"audiotype", 0},
                                 {"streams", Variant::Array{map({{"id", "a1"},
                                                                 {"profile", "ddplus-5.1-piff"},
                                                                 {"channels", 2},
                                                                 {"bitrate", 64},
                                                                 {"urls", urlAudio}})}}}),
                        }}});
    post(map({{"method", "open"},
              {"movieId", 90002},
              {"authtime", 120},
              {"cdninfo", Variant::Array{map({{"id", "local"}})}},
              {"manifest", manifest}}));
    ASSERT_TRUE(heard("opencomplete"))
        << Variant(Variant::Array(heardTypes().begin(), heardTypes().end())).toString();
    EXPECT_EQ("statechanged 0", heardTypes().front());
    post(map({{"method", "play"}}));
    ASSERT_TRUE(heard("statechanged 1"));
    post(map({{"method", "close"}}));
    ASSERT_TRUE(heard("statechanged 4"));
    EXPECT_EQ(Variant(4), object->propertyMap(false).at("state"));
}

}  // namespace
}  // namespace zeq
}  // namespace quorvex
