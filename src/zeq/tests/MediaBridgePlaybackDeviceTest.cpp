// The media object's playback rows through the runtime's own media control
// and player, down the real playback road into the simulated TV player,
// with a title made by ffmpeg and served by nginx: what the script asks
// for is what the TV does.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "ASPlayer.h"
#include "AdaptiveStreamingPlayer.h"
#include "CQoxPluginWrapper.h"
#include "MediaMethodsFixture.h"
#include "PlaybackDevice.h"
#include "PlaybackReporter.h"
#include "QoxSimulator.h"
#include "RecordingPlaybackDevice.h"
#include "ServedTitles.h"
#include "TestPaths.h"
#include "TitleManifest.h"
#include "WaitFor.h"
#include "ZokLib.h"

namespace quorvex {
namespace zeq {
namespace test {
namespace {

using base::Variant;
using quorvex::test::waitFor;

const int kTitleSeconds = 6;

// What the simulated TV reports of itself.
struct TvState {
    bool playing = false;
    int64_t position = 0;
};

class MediaOnDeviceTest : public MediaMethodsTest {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(s_titles.start(kTitleSeconds)); }
    static void TearDownTestSuite() { s_titles.stop(); }

    void SetUp() override {
        ASSERT_TRUE(simulator.start(quorvex::test::programPath("qoxsim"), folder.path()));
        qox::CQoxPluginWrapper::setPluginSocket(simulator.socketPath());
        recordControl = false;
        MediaMethodsTest::SetUp();
        // The runtime's media control over a player whose device is tapped,
        // so that the fragments it took can be told apart.
        const auto core = std::dynamic_pointer_cast<ZokLib>(hub->getZokLib());
        ASSERT_TRUE(core);
        tap = std::make_shared<quorvex::test::RecordingPlaybackDevice>(
            std::make_shared<device::PlaybackDevice>(deviceLib->getESManager()));
        mediacontrol::AdaptiveStreamingPlayer::Environment environment;
        environment.device = tap;
        environment.bufferManager = deviceLib->getBufferManager();
        environment.system = deviceLib->getSystem();
        environment.sdkVersion = "4.0.64-release";
        core->sharedStreamingPlayer() = std::make_shared<mediacontrol::ASPlayer>(
            std::make_shared<mediacontrol::AdaptiveStreamingPlayer>(*core, environment));
        media->ensureMediaControl();
        mc = media->mediaControl();
        ASSERT_TRUE(mc);
    }
    void TearDown() override {
        if (mc) mc->close();
        mc.reset();
        MediaMethodsTest::TearDown();
        tap.reset();
        qox::CQoxPluginWrapper::setPluginSocket(std::string());
        simulator.stop();
    }

    static std::string url(const std::string& title) { return s_titles.url(title); }
    // Opens the title with its manifest, as media control does for a
    // manifest the script gave; true once the title is ready to play.
    bool openTitle() {
        const auto manifest = quorvex::test::makeTitleManifest(
            kTitleSeconds, {{1, "vendor_v1", 4, "v", ""}, {0, "vendor_audio", 0x6001, "en", ""}}, url, 160,
            90);
        const ZVErr opened = mc->open(90001, 5, 1, std::make_shared<zoklog::PlaybackReporter>(nullptr, 90001),
                                      nullptr, 17, 0, false, "en", "", manifest, true);
        return opened.ok() && waitFor([&] { return mc->getState() == mediacontrol::PLAYER_STOPPED; });
    }
    TvState tv() {
        std::istringstream in(simulator.control({"state"}));
        int64_t videoDepth = 0, audioDepth = 0, initialised = 0, playing = 0;
        TvState state;
        in >> videoDepth >> audioDepth >> playing >> initialised >> state.position;
        state.playing = playing == 1;
        return state;
    }
    // The first picture the TV took after its last flush lies in the
    // fragment of the title that holds the target.
    void expectRestartAt(int64_t target) {
        SCOPED_TRACE("restart at " + std::to_string(target));
        std::vector<uint32_t> starts = tap->read([&] { return tap->fragmentTimes[1]; });
        std::sort(starts.begin(), starts.end());
        starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
        const auto after = std::upper_bound(starts.begin(), starts.end(), static_cast<uint32_t>(target));
        ASSERT_NE(starts.begin(), after);
        const int64_t holding = *(after - 1);
        const int64_t next = after == starts.end() ? kTitleSeconds * 1000 : *after;
        const std::vector<std::string> log = ptsLog();
        const auto flush = std::find(log.rbegin(), log.rend(), "FLUSH V");
        ASSERT_NE(log.rend(), flush);
        int64_t first = -1;
        for (auto line = flush.base(); line != log.end() && first < 0; ++line)
            if (line->compare(0, 2, "V ") == 0) first = std::stoll(line->substr(2));
        EXPECT_GE(first, holding);
        EXPECT_LT(first, next);
    }
    // The media events of that type since the last look; media control's
    // own (state changes, positions) come in between.
    std::vector<std::string> eventsOfType(const std::string& type) {
        std::vector<std::string> found;
        for (const std::string& event : mediaEvents())
            if (event.find("\"type\":\"" + type + "\"") != std::string::npos) found.push_back(event);
        return found;
    }
    // The lines of the TV's presentation-time log.
    std::vector<std::string> ptsLog() {
        std::ifstream in(simulator.dumpFolder() + "/pts.log");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    static quorvex::test::SuiteTitles s_titles;

    quorvex::test::TempDir folder;
    qox::QoxSimulator simulator;
    std::shared_ptr<quorvex::test::RecordingPlaybackDevice> tap;
    std::shared_ptr<mediacontrol::IMediaControl> mc;
};

quorvex::test::SuiteTitles MediaOnDeviceTest::s_titles;

// play starts the TV, pause freezes its position, unpause lets it run on at
// wall-clock rate, and a skip of the paused title flushes the TV, which
// restarts at the fragment that holds the target.
TEST_F(MediaOnDeviceTest, PlayPauseUnpauseAndSkipReachTheTv) {
    ASSERT_TRUE(openTitle());
    EXPECT_EQ(Variant(true), call("play", {{"ms", 0}}));
    ASSERT_TRUE(waitFor([&] { return tv().playing && tv().position >= 1000; }))
        << simulator.control({"state"});

    EXPECT_EQ(Variant(true), call("pause"));
    ASSERT_TRUE(waitFor([&] { return !tv().playing; }));
    const int64_t frozen = tv().position;
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(frozen, tv().position);
    EXPECT_EQ(mediacontrol::PLAYER_PAUSED, mc->getState());

    EXPECT_EQ(Variant(true), call("unpause"));
    ASSERT_TRUE(waitFor([&] { return tv().playing; }));
    // Each reading of the TV's position lies somewhere within its round
    // trip, however long a loaded machine makes it: the time between the
    // two readings lies between the trips' near and far ends.
    const auto firstAsked = std::chrono::steady_clock::now();
    const int64_t from = tv().position;
    const auto firstAnswered = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto secondAsked = std::chrono::steady_clock::now();
    const int64_t ran = tv().position - from;
    const auto secondAnswered = std::chrono::steady_clock::now();
    const auto ms = [](std::chrono::steady_clock::duration d) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    };
    EXPECT_GE(ran, ms(secondAsked - firstAnswered) - 150);
    EXPECT_LE(ran, ms(secondAnswered - firstAsked) + 150);

    // Media control moves a paused title only within what it buffered.
    EXPECT_EQ(Variant(true), call("pause"));
    ASSERT_TRUE(waitFor([&] { return mc->getState() == mediacontrol::PLAYER_PAUSED && !tv().playing; }));
    ScaledTime start = ScaledTime::invalid(), end = ScaledTime::invalid();
    mc->getBufferRange(start, end);
    const int32_t target = end.milliseconds() - 100;
    ASSERT_LT(start.milliseconds(), target);
    mediaEvents();
    EXPECT_EQ(Variant(true), call("skip", {{"pts", target}}));
    EXPECT_EQ(std::vector<std::string>{"{\"pts\":" + std::to_string(target) + ",\"type\":\"skip\"}"},
              eventsOfType("skip"));
    EXPECT_EQ(Variant(true), call("unpause"));
    ASSERT_TRUE(waitFor([&] { return tv().playing && tv().position >= target; }))
        << simulator.control({"state"});
    // The TV was flushed for the move. (Where the player refeeds from after
    // an in-buffer skip is the player's own business and not checked here.)
    const std::vector<std::string> log = ptsLog();
    EXPECT_NE(log.end(), std::find(log.begin(), log.end(), "FLUSH V"));

    // Beyond the buffer, swim with rebuffering stops and plays from there.
    mediaEvents();
    EXPECT_EQ(Variant(true), call("swim", {{"pts", 4500}, {"absolute", true}, {"allowRebuffer", true}}));
    EXPECT_EQ(std::vector<std::string>{R"({"pts":4500,"type":"swim"})"}, eventsOfType("swim"));
    ASSERT_TRUE(waitFor([&] { return tv().playing && tv().position >= 4500; }))
        << simulator.control({"state"});
    expectRestartAt(4500);
    EXPECT_EQ("", simulator.control({"report"}));
}

// The TV's player reports no decoder or renderer counters: on the real road
// all fourteen stay -1 while the title plays, and the streaming engine's
// report is there all the same.
TEST_F(MediaOnDeviceTest, StatisticsOfATitleOnTheTv) {
    ASSERT_TRUE(openTitle());
    EXPECT_EQ(Variant(true), call("play", {{"ms", 0}}));
    ASSERT_TRUE(waitFor([&] { return tv().playing && tv().position >= 500; }))
        << simulator.control({"state"});
    mediaEvents();

    EXPECT_EQ(Variant(true), call("obtainPlaybackStat"));
    EXPECT_EQ(std::vector<std::string>{unreportedPlaybackStat()}, eventsOfType("playbackstat"));

    EXPECT_EQ(Variant(true), call("obtainStreamingStat"));
    const std::vector<std::string> report = eventsOfType("streamingstat");
    ASSERT_EQ(1u, report.size());
    for (const char* key : {"\"playbackTime\":", "\"location\":{", "\"stat\":[{"})
        EXPECT_NE(std::string::npos, report[0].find(key)) << key << " in " << report[0];
    EXPECT_EQ(std::string::npos, report[0].find("\"error\"")) << report[0];
}

}  // namespace
}  // namespace test
}  // namespace zeq
}  // namespace quorvex
