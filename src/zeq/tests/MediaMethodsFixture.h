#ifndef QUORVEX_ZEQ_TESTS_MEDIAMETHODSFIXTURE_H
#define QUORVEX_ZEQ_TESTS_MEDIAMETHODSFIXTURE_H

#include <memory>
#include <string>
#include <vector>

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

}  // namespace test
}  // namespace zeq
}  // namespace quorvex

#endif
