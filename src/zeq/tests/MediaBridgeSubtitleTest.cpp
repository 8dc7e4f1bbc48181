// Subtitles as a page hears them: the hub's media object opens a catalogue
// title that the control server of tests/peers authorises, its files made
// by ffmpeg and served by nginx, its English subtitle track a timed-text
// document with italics, line breaks and escaped text. The runtime's media
// control and player play it into a recording device that keeps its own
// clock; the script selects the track, plays, and moves back and forth with
// skip. The show and remove events the page hears must be python's reading
// of the document presented at the times the page was told.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ASPlayer.h"
#include "AdaptiveStreamingPlayer.h"
#include "BufferManagerNative.h"
#include "MediaMethodsFixture.h"
#include "PeerProcess.h"
#include "ProcessRunner.h"
#include "RecordingPlaybackDevice.h"
#include "SubtitleExpectation.h"
#include "TempDir.h"
#include "TestPaths.h"
#include "WaitFor.h"
#include "ZokLib.h"

namespace quorvex {
namespace zeq {
namespace test {
namespace {

using base::Variant;
using quorvex::test::ExpectedEntry;
using quorvex::test::ExpectedPresentation;

const int32_t kMovie = 70001;
// Long enough that the last entry (11 s to 12.25 s) lies inside what a
// paused player may skip to: the buffer's end less its protected 4 s.
const int kSubtitleTitleSeconds = 17;
// The device's clock runs at twice real time and reports every 100 ms of
// it: finer than the shortest entry and the shortest gap (500 ms each).
const double kRate = 2;
const uint32_t kLeadMs = 3000;
const uint32_t kPositionStepMs = 100;

class MediaBridgeSubtitleTest : public ActivatedMediaTest {
protected:
    static void SetUpTestSuite() {
        s_titles = std::make_unique<quorvex::test::TempDir>();
        const std::string folder = s_titles->path();
        for (const std::vector<std::string>& options :
             {std::vector<std::string>{"--catalogue", "--ladder", "150", "--seconds",
                                       std::to_string(kSubtitleTitleSeconds)},
              std::vector<std::string>{"--subtitles"}}) {
            std::vector<std::string> command = {ZV_PYTHON3,
                                                quorvex::test::sourcePath("tests/media/mktitle.py"), folder};
            command.insert(command.end(), options.begin(), options.end());
            const quorvex::test::CommandResult made = quorvex::test::runCommand(command);
            ASSERT_EQ(0, made.exitCode) << made.output;
        }
        // The English track is the document with markup; the server's
        // catalogue takes its digest from the file.
        {
            std::ifstream in(folder + "/subs.dfxp", std::ios::binary);
            std::ofstream out(folder + "/text_en.dfxp", std::ios::binary | std::ios::trunc);
            ASSERT_TRUE(in && out);
            out << in.rdbuf();
        }
        std::ifstream listing(folder + "/subtitles.json");
        s_entries = quorvex::test::expectedEntries(Variant::fromJSON(listing)["subs.dfxp"]);
        ASSERT_GE(s_entries.size(), 3u);

        std::vector<std::string> args = {"--size", "0"};
        for (const char* name :
             {"ladder_150.mp4", "audio_en.mp4", "audio_fr.mp4", "text_en.dfxp", "text_fr.dfxp"}) {
            args.push_back("--serve");
            args.push_back(folder + "/" + name);
        }
        s_nginx = std::make_unique<quorvex::test::PeerProcess>();
        ASSERT_TRUE(s_nginx->startPython(quorvex::test::sourcePath("tests/peers/nginx_peer.py"), args));
        s_log = s_nginx->readValue("log");
    }
    static void TearDownTestSuite() {
        s_nginx.reset();
        s_titles.reset();
        s_entries.clear();
    }

    void SetUp() override {
        recordControl = false;
        // The player skips back only on a device that can.
        moreProvisioning = "supportVideoSkipBack=true\n";
        ActivatedMediaTest::SetUp();
        if (HasFatalFailure()) return;
        // The title without burned-in subtitles, so that its tracks can be
        // selected, and with them in the profile that is presented by time.
        ASSERT_EQ(
            R"({"ok": true, "movie": )" + std::to_string(kMovie) + "}",
            peer.command(R"({"op": "titles", "id": )" + std::to_string(kMovie) + R"(, "folder": ")" +
                         s_titles->path() + R"(", "media": "http://127.0.0.1:)" +
                         std::to_string(s_nginx->port()) + R"(", "runtime": )" +
                         std::to_string(kSubtitleTitleSeconds) + R"(, "burnedin": [], "textprofile": "simplesdh"})"));

        device->pace(kRate, kLeadMs);
        device->positionStep = kPositionStepMs;
        const auto core = std::dynamic_pointer_cast<ZokLib>(hub->getZokLib());
        ASSERT_TRUE(core);
        mediacontrol::AdaptiveStreamingPlayer::Environment environment;
        environment.device = device;
        environment.bufferManager = std::make_shared<device::BufferManagerNative>(0x233000, 0x2000000);
        environment.system = deviceLib->getSystem();
        environment.sdkVersion = "4.0.64-release";
        core->sharedStreamingPlayer() = std::make_shared<mediacontrol::ASPlayer>(
            std::make_shared<mediacontrol::AdaptiveStreamingPlayer>(*core, environment));
        media->ensureMediaControl();
        ASSERT_TRUE(media->mediaControl());
    }
    void TearDown() override {
        if (media && media->mediaControl()) media->mediaControl()->close();
        MediaMethodsTest::TearDown();
    }

    // Waits for an "IMediaControl" event of that type (and subtitle id)
    // sent after the script's last move.
    bool heard(const std::string& type, int32_t id = -1) {
        return mediaConnection
                   ->waitFor(
                       [&](const Response& r) {
                           return r.type == MessageType::Event && r.name == "IMediaControl" &&
                                  r.data["type"].string() == type &&
                                  (id < 0 || r.data["subtitleID"] == Variant(static_cast<long long>(id)));
                       },
                       30000, moved)
                   .type == MessageType::Event;
    }
    // Paused, once the position the page was last told can no longer move.
    void pause() {
        ASSERT_EQ(Variant(true), call("pause"));
        ASSERT_TRUE(quorvex::test::waitFor(
            [&] { return media->mediaControl()->getState() == mediacontrol::PLAYER_PAUSED; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    // While paused: the move, then on from there (or from where it was).
    void skipTo(int64_t ms) {
        moved = mediaConnection->writeCount();
        ASSERT_EQ(Variant(true), call("skip", {{"pts", static_cast<long long>(ms)}}));
        ASSERT_EQ(Variant(true), call("unpause"));
    }

    static std::string shown(const ExpectedEntry& e) {
        return map({{"type", "showsubtitle"},
                    {"subtitleID", static_cast<long long>(e.id)},
                    {"reserved", 0LL},
                    {"text", e.text}})
            .toString();
    }
    static std::string removed(const ExpectedEntry& e) {
        return map({{"type", "removesubtitle"}, {"subtitleID", static_cast<long long>(e.id)}}).toString();
    }

    static std::unique_ptr<quorvex::test::TempDir> s_titles;
    static std::unique_ptr<quorvex::test::PeerProcess> s_nginx;
    static std::string s_log;
    static std::vector<ExpectedEntry> s_entries;

    // What the page had heard when the script last moved the position.
    size_t moved = 0;
    std::shared_ptr<quorvex::test::RecordingPlaybackDevice> device =
        std::make_shared<quorvex::test::RecordingPlaybackDevice>();
};

std::unique_ptr<quorvex::test::TempDir> MediaBridgeSubtitleTest::s_titles;
std::unique_ptr<quorvex::test::PeerProcess> MediaBridgeSubtitleTest::s_nginx;
std::string MediaBridgeSubtitleTest::s_log;
std::vector<ExpectedEntry> MediaBridgeSubtitleTest::s_entries;

// Played from the start to the last entry, back to the second, on to the
// third, a move past what the player holds (refused), on to the fourth,
// forward to the last and to the end: every entry is shown and
// removed as the times the page heard ("updatepts") and the skips it made
// say, with python's id and text, and the events carry exactly the keys of
// the script's interface.
TEST_F(MediaBridgeSubtitleTest, ShowAndRemoveFollowTheDocumentAsTheTimeMoves) {
    const ExpectedEntry& second = s_entries[1];
    const ExpectedEntry& third = s_entries[2];
    const ExpectedEntry& fourth = s_entries[3];
    const ExpectedEntry& last = s_entries.back();

    // Every presentation time goes to the page.
    ASSERT_EQ(Variant(true),
              hub->processRequest(
                  Request(map({{"object", "zoka.media"}, {"property", "throttled"}, {"value", false}}), 1)));
    ASSERT_EQ(
        Variant(true),
        call("open",
             {{"movieId", kMovie}, {"trackerId", 5}, {"audioTrack", "A-en"}, {"subtitleTrack", "T-en"}}));
    ASSERT_TRUE(heard("opencomplete"));
    ASSERT_TRUE(heard("subtitletrackchanged"));
    EXPECT_EQ(Variant(0), media->propertyMap(false).at("currentSubtitleTrack"));
    // The document is fetched before the first entry is due.
    ASSERT_TRUE(quorvex::test::waitFor([] {
        std::ifstream log(s_log);
        for (std::string line; std::getline(log, line);)
            if (line.find("\"GET /text_en.dfxp ") != std::string::npos) return true;
        return false;
    }));

    ASSERT_EQ(Variant(true), call("play", {{"ms", 0}}));
    ASSERT_TRUE(heard("showsubtitle", last.id));
    pause();
    skipTo(second.begin);
    ASSERT_TRUE(heard("showsubtitle", third.id));
    pause();
    // Past what the player holds: refused, and the subtitles stay with the
    // player, so the fourth entry still comes.
    skipTo(last.end + 3000);
    ASSERT_TRUE(heard("showsubtitle", fourth.id));
    pause();
    skipTo(last.begin);
    ASSERT_TRUE(heard("removesubtitle", last.id));
    // The page hears the time that removed it just after the removal.
    ASSERT_EQ(MessageType::Event, mediaConnection
                                      ->waitFor(
                                          [&](const Response& r) {
                                              return r.name == "IMediaControl" &&
                                                     r.data["type"].string() == "updatepts" &&
                                                     r.data["pts"].integerValue() >= last.end;
                                          },
                                          30000, moved)
                                      .type);

    // The page's own account of the times, replayed against python's
    // reading of the document.
    ExpectedPresentation presentation(s_entries);
    std::vector<std::string> subtitles;
    std::vector<bool> refused;
    int64_t pts = 0;
    for (const Response& r : mediaConnection->written()) {
        if (r.type != MessageType::Event || r.name != "IMediaControl") continue;
        const std::string type = r.data["type"].string();
        if (type == "updatepts") {
            pts = r.data["pts"].integerValue();
            presentation.at(pts);
        }
        if (type == "skip") {
            presentation.seek(r.data["pts"].integerValue());
            // Refused: back to where the paused player stands.
            refused.push_back(r.data.map().count("error") > 0);
            if (refused.back()) presentation.seek(pts);
        }
        if (type == "showsubtitle" || type == "removesubtitle") subtitles.push_back(r.data.toString());
    }
    EXPECT_EQ(std::vector<bool>({false, true, false}), refused);
    std::vector<std::string> expected;
    for (const ExpectedPresentation::Step& step : presentation.take())
        expected.push_back(step.show ? shown(step.entry) : removed(step.entry));
    // Nothing went by unseen: all entries from the start, the second,
    // third and fourth again, the last again, each shown and removed.
    EXPECT_GE(expected.size(), 2 * (s_entries.size() + 4));
    EXPECT_EQ(expected, subtitles);
}

}  // namespace
}  // namespace test
}  // namespace zeq
}  // namespace quorvex
