// Subtitles through media control: a title whose subtitle track nginx
// serves, opened with that track, over the recording player. The real
// subtitle manager downloads it (failing over from a 404, through
// redirects), and the show and remove events media control's listeners
// hear as the player's position moves and the script seeks equal python's
// reading of the document; a digest mismatch is one warning.
#include <gtest/gtest.h>

#include "ASPlayer.h"
#include "Manifest.h"
#include "MediaControl.h"
#include "RecordingManifestCache.h"
#include "RecordingMediaListener.h"
#include "RecordingPersistor.h"
#include "RecordingPlayer.h"
#include "ScaledTime.h"
#include "SubtitleServedDocuments.h"
#include "TempDir.h"
#include "ZVErrorCode.h"
#include "ZelpLibStandIn.h"

namespace quorvex {
namespace mediacontrol {
namespace {

class SubtitleMediaControlTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_served = new test::SubtitleServedDocuments();
        ASSERT_TRUE(s_served->start(0));
    }
    static void TearDownTestSuite() {
        s_served->stop();
        delete s_served;
        s_served = nullptr;
    }

    void SetUp() override {
        player = std::make_shared<test::RecordingPlayer>();
        listener = std::make_shared<test::RecordingMediaListener>();
        lib.setPlaydataPersistor(std::make_shared<test::RecordingPersistor>());
        playerPlace = std::make_shared<ASPlayer>(player);
        core.lib = &lib;
        core.player = &playerPlace;
        control = std::make_unique<MediaControl>(core, lib.cache);
        control->addListener(listener);
    }
    void TearDown() override { control.reset(); }

    // Video, English audio and the English subtitle track (content profile
    // 0xC001) at the given URLs: the first at rank 1, the second at rank 2.
    static std::shared_ptr<ase::Manifest> title(const std::vector<std::string>& urls,
                                                const std::string& sha256) {
        auto m = std::make_shared<ase::Manifest>();
        for (uint32_t rank = 1; rank <= 2; ++rank) {
            auto location = std::make_shared<ase::ManifestServingLocation>();
            location->id = "L" + std::to_string(rank);
            location->rank = rank;
            m->servingLocations.push_back(location);
        }
        auto track = [&](int32_t type, const std::string& id, const std::string& language,
                         const std::string& key) {
            auto t = std::make_shared<ase::ManifestTrack>(m);
            t->type = type;
            t->trackId = id;
            t->languageDescription = language;
            auto stream = std::make_shared<ase::ManifestStream>(t);
            stream->streamKey = key;
            stream->nominalBitrate = 1000;
            if (type == ase::ManifestTrack::AUDIO) stream->channels = {2};
            t->streams.push_back(stream);
            m->tracks.push_back(t);
            return stream;
        };
        track(ase::ManifestTrack::VIDEO, "V1", "", "3 v1");
        track(ase::ManifestTrack::AUDIO, "A-en", "en| en| eng| English|", "24583 a1");
        auto text = track(ase::ManifestTrack::TIMED_TEXT, "T-en", "en| en| eng| English|", "49153 t-en");
        text->hashes = {{"sha256", sha256}};
        for (size_t i = 0; i < urls.size(); ++i) {
            auto url = std::make_shared<ase::ManifestUrl>();
            url->url = net::AseUrl(urls[i]);
            url->locationId = "L" + std::to_string(i + 1);
            url->serverId = 1;
            text->urls.push_back(url);
        }
        return m;
    }

    ZVErr openWithSubtitles(const std::shared_ptr<ase::Manifest>& manifest) {
        const ZVErr result =
            control->open(80001, 5, 1, nullptr, handler, 7, 0, false, "A-en", "T-en", manifest, true);
        player->drainEvents();
        return result;
    }
    void position(int64_t ms) {
        player->post([ms](IAdaptiveStreamingPlayer::Listener& l) {
            l.updatePts(7, ScaledTime::fromMilliseconds(ms));
        });
        player->drainEvents();
    }
    // The subtitle events heard since the last call.
    std::vector<std::string> subtitleEvents() {
        std::vector<std::string> found;
        for (const std::string& e : listener->events())
            if (e.compare(0, 8, "showSubt") == 0 || e.compare(0, 8, "removeSu") == 0 ||
                e.compare(0, 7, "warning") == 0)
                found.push_back(e);
        listener->clear();
        return found;
    }
    // The steps as media control's listener hears them.
    static std::vector<std::string> heard(const std::vector<test::ExpectedPresentation::Step>& steps) {
        std::vector<std::string> lines;
        for (const auto& step : steps)
            lines.push_back(step.show
                                ? "showSubtitle " + std::to_string(step.entry.id) + " 0 " + step.entry.text
                                : "removeSubtitle " + std::to_string(step.entry.id));
        return lines;
    }

    static test::SubtitleServedDocuments* s_served;
    test::TempDir dir;
    test::ZelpLibStandIn lib{dir, "esn=ESN-MC-0001\nauthenticationType=0\n"};
    std::shared_ptr<test::RecordingPlayer> player;
    std::shared_ptr<test::RecordingZelpHandler> handler = std::make_shared<test::RecordingZelpHandler>(&lib);
    std::shared_ptr<test::RecordingMediaListener> listener;
    std::shared_ptr<IAdaptiveStreamingPlayer> playerPlace;
    MediaControlCore core;
    std::unique_ptr<MediaControl> control;
};

test::SubtitleServedDocuments* SubtitleMediaControlTest::s_served = nullptr;

TEST_F(SubtitleMediaControlTest, EventsFollowTheDocumentAsTheTimeMoves) {
    const std::vector<test::ExpectedEntry>& entries = s_served->entries();
    test::ExpectedPresentation presentation(entries);
    ASSERT_TRUE(openWithSubtitles(title({s_served->nginx("/missing.dfxp"), s_served->nginx("/r3/subs.dfxp")},
                                        s_served->hash("subs.dfxp", "sha256")))
                    .ok());
    ASSERT_TRUE(control->play(ScaledTime::fromMilliseconds(0)).ok());
    player->drainEvents();
    // The position reaches the first entry once the second URL has
    // delivered: the 404 is no warning, the next URL is taken.
    ASSERT_TRUE(test::waitFor(
        [&] {
            position(entries[0].begin);
            for (const std::string& e : listener->events())
                if (e.compare(0, 8, "showSubt") == 0) return true;
            return false;
        },
        10000));
    presentation.at(entries[0].begin);
    EXPECT_EQ(heard(presentation.take()), subtitleEvents());

    const auto moveTo = [&](int64_t ms) {
        position(ms);
        presentation.at(ms);
    };
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i > 0) moveTo(entries[i].begin);
        moveTo(entries[i].end);
    }
    // The script moves the position back to the second entry, then forward
    // to the last.
    for (const int64_t target : {entries[1].begin, entries.back().begin}) {
        ASSERT_TRUE(control->skip(ScaledTime::fromMilliseconds(target)).ok());
        presentation.seek(target);
    }
    player->drainEvents();
    const std::vector<std::string> expected = heard(presentation.take());
    ASSERT_EQ(2 * entries.size() + 2, expected.size());
    EXPECT_EQ(expected, subtitleEvents());
}

TEST_F(SubtitleMediaControlTest, HashMismatchIsOneWarning) {
    for (const char* kind : {"wrong", "upper", "extended"}) {
        SCOPED_TRACE(kind);
        listener->clear();
        ASSERT_TRUE(openWithSubtitles(title({s_served->nginx("/subs.dfxp"), s_served->nginx("/r3/subs.dfxp")},
                                            s_served->badHash("subs.dfxp", kind)))
                        .ok());
        std::vector<std::string> events;
        ASSERT_TRUE(test::waitFor(
            [&] {
                position(s_served->entries()[0].begin);
                events = subtitleEvents();
                return !events.empty();
            },
            10000));
        EXPECT_EQ(std::vector<std::string>({"warning 0xF0010011"}), events);
        // No other URL is tried: nothing more comes.
        position(s_served->entries()[1].begin);
        EXPECT_TRUE(subtitleEvents().empty());
        control->close();
        player->drainEvents();
    }
}

}  // namespace
}  // namespace mediacontrol
}  // namespace quorvex
