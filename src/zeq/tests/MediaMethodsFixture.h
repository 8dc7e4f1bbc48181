#ifndef QUORVEX_ZEQ_TESTS_MEDIAMETHODSFIXTURE_H
#define QUORVEX_ZEQ_TESTS_MEDIAMETHODSFIXTURE_H

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ControlServerPeer.h"
#include "CoreHubTest.h"
#include "MediaBridge.h"
#include "RecordingMediaControl.h"

namespace quorvex {
namespace zeq {
namespace test {

// The media object with its saved open arguments in view.
class ProbedMediaBridge : public MediaBridge {
public:
    base::Variant savedOpenArguments() {
        base::ScopedMutex lock(mutex);
        return openArguments;
    }
};

// The started hub over the real core library, its media object driving a
// recording media control, and a connection that takes what the media
// object sends.
class MediaMethodsTest : public CoreHubTest {
protected:
    void SetUp() override {
        CoreHubTest::SetUp();
        // In place of the root's own media object, one whose saved state
        // the tests can read.
        ASSERT_TRUE(hub->removeObject("zoka.media"));
        media = std::make_shared<ProbedMediaBridge>();
        ASSERT_TRUE(hub->addObject("zoka", media));
        ASSERT_EQ(media, hub->findObject("zoka.media"));
        if (recordControl) {
            // The playback rows act on a title that plays.
            control->setState(mediacontrol::PLAYER_PLAYING);
            const std::shared_ptr<RecordingMediaControl> recorder = control;
            media->setMediaControlMaker([recorder](const std::shared_ptr<IZokLib>&) { return recorder; });
        }
        mediaConnection =
            std::make_shared<RecordingConnection>("script", std::set<std::string>{"zoka.media"});
        hub->addEventConnection(mediaConnection);
    }

    // Runs a method of the media object on this thread; its answer.
    base::Variant call(const std::string& method, base::Variant::StringMap arguments = {}) {
        arguments["object"] = "zoka.media";
        arguments["method"] = method;
        return hub->processRequest(Request(base::Variant(std::move(arguments)), 1));
    }
    // The data of the "IMediaControl" events sent since the last call, as
    // JSON texts.
    std::vector<std::string> mediaEvents() {
        std::vector<std::string> events;
        const std::vector<Response> written = mediaConnection->written();
        for (size_t i = eventsSeen; i < written.size(); ++i)
            if (written[i].type == MessageType::Event && written[i].name == "IMediaControl")
                events.push_back(written[i].data.toString());
        eventsSeen = written.size();
        return events;
    }
    // The "playbackstat" event of a device that reports no counter.
    static std::string unreportedPlaybackStat() {
        const std::string unreported =
            R"({"numDecoded":-1,"numDecoderErrors":-1,"numDropped":-1,"numReducedQualityDecodes":-1,)"
            R"("numRendered":-1,"numRendererErrors":-1,"numSkipped":-1})";
        return R"({"audio":)" + unreported + R"(,"type":"playbackstat","video":)" + unreported + "}";
    }
    // The Method replies (the missing-argument answers) sent so far.
    std::vector<std::string> methodReplies() {
        std::vector<std::string> replies;
        for (const Response& response : mediaConnection->written())
            if (response.type == MessageType::Method) replies.push_back(describeResponse(response));
        return replies;
    }

    // A call lacking an argument is refused with a Method reply naming it,
    // and reaches neither media control nor the script's events.
    void expectRefusedForMissing(const char* method, const base::Variant::StringMap& arguments,
                                 const char* missing) {
        SCOPED_TRACE(std::string(method) + " " + base::Variant(arguments).toString());
        const size_t replies = methodReplies().size();
        EXPECT_EQ(base::Variant(false), call(method, arguments));
        const std::vector<std::string> after = methodReplies();
        ASSERT_EQ(replies + 1, after.size());
        EXPECT_EQ(std::string("Method zoka.media ") + method + " " + missing, after.back());
        EXPECT_EQ(std::vector<std::string>{}, control->calls());
        EXPECT_EQ(std::vector<std::string>{}, mediaEvents());
    }

    // False: the media object builds the runtime's own media control.
    bool recordControl = true;
    std::shared_ptr<RecordingMediaControl> control = std::make_shared<RecordingMediaControl>();
    std::shared_ptr<ProbedMediaBridge> media;
    std::shared_ptr<RecordingConnection> mediaConnection;
    size_t eventsSeen = 0;
};

// The same over the control server of tests/peers, which knows the device,
// its account "QID-1" and the authorisation catalogue: the device plays the
// catalogue's profiles (it is asked for none without them) and its account
// is activated through the registration object.
class ActivatedMediaTest : public MediaMethodsTest {
protected:
    std::shared_ptr<platform::LinuxSystem> makeSystem(const std::string& folder,
                                                      const std::string& provisioning,
                                                      const std::string& resolver) override {
        std::ofstream(provisioning, std::ios::app) << "videoProfiles=2,3,4,5,6,7,8,10,11\n"
                                                      "audioProfiles=0x6001,0x6002\n"
                                                   << moreProvisioning;
        return MediaMethodsTest::makeSystem(folder, provisioning, resolver);
    }
    void SetUp() override {
        MediaMethodsTest::SetUp();
        ASSERT_TRUE(peer.start());
        data->setZelpUrl(peer.url());
        // The device key of the hub's provisioning, in hex.
        ASSERT_TRUE(peer.serveCatalogue("SDK-DEVICE-0001", "000102030405060708090a0b0c0d0e0f"));
        registration =
            std::make_shared<RecordingConnection>("registration", std::set<std::string>{"zoka.registration"});
        hub->addEventConnection(registration);
        ASSERT_TRUE(activate("createDeviceAccount", {}, "createdAccount"));
        ASSERT_TRUE(activate("selectDeviceAccount", {{"key", "1"}}, "selectedAccount"));
        ASSERT_TRUE(activate("tokenActivate", {{"QuorvexId", "QID-1"}, {"SecureQuorvexId", "SQID-1"}},
                             "activateComplete"));
    }

    // One request of the registration object, answered by its event.
    bool activate(const std::string& method, base::Variant::StringMap arguments,
                  const std::string& completion) {
        const size_t from = registration->writeCount();
        arguments["object"] = "zoka.registration";
        arguments["method"] = method;
        hub->postRequest(Request(base::Variant(std::move(arguments)), 1, registration));
        return registration
                   ->waitFor(
                       [&](const Response& r) {
                           return r.type == MessageType::Event && r.name == completion;
                       },
                       30000, from)
                   .type == MessageType::Event;
    }

    // Lines the test adds to the device's provisioning.
    std::string moreProvisioning;
    quorvex::test::ControlServerPeer peer;
    std::shared_ptr<RecordingConnection> registration;
};

}  // namespace test
}  // namespace zeq
}  // namespace quorvex

#endif
