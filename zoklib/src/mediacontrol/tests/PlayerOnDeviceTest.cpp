// The player on the real playback road: the device library's playback
// device, ES manager and buffer manager, feeding the simulated TV player in
// its own process, with titles made by ffmpeg downloaded from nginx. A tap
// in front of the device records what it accepted, so that each medium's
// header and fragments can be held against the files.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <signal.h>

#include "ASPlayer.h"
#include "AdaptiveStreamingPlayer.h"
#include "CQoxPluginWrapper.h"
#include "CapturedOutput.h"
#include "DeviceLibNative.h"
#include "Manifest.h"
#include "MediaControl.h"
#include "PeerProcess.h"
#include "PlaybackDevice.h"
#include "PlaybackReporter.h"
#include "PresharedFileSystem.h"
#include "ProcessRunner.h"
#include "PublishedSlices.h"
#include "QoxLink.h"
#include "QoxSimulator.h"
#include "RecordingMediaListener.h"
#include "RecordingPlaybackDevice.h"
#include "ServedTitles.h"
#include "StatusSteps.h"
#include "StreamingPersistentStore.h"
#include "TempDir.h"
#include "TestPaths.h"
#include "TitleManifest.h"
#include "WaitFor.h"
#include "ZelpLibStandIn.h"

namespace quorvex {
namespace mediacontrol {
namespace {

using test::RecordingPlaybackDevice;
using test::TempDir;

// Short titles: the simulated TV plays at real time.
const int kDeviceTitleSeconds = 4;

using test::waitFor;

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class OrderedEvents : public IAdaptiveStreamingPlayer::Listener {
public:
    void stateChanged(uint64_t, int32_t state) override { add("state" + std::to_string(state)); }
    void openComplete(uint64_t) override { add("openComplete"); }
    void bufferingComplete(uint64_t, bool) override { add("bufferingComplete"); }
    void endOfStream(uint64_t) override { add("endOfStream"); }
    void tracksChanged(uint64_t, const std::vector<int32_t>&) override { add("tracks"); }
    void updatePts(uint64_t, const ScaledTime& pts) override {
        std::lock_guard<std::mutex> guard(lock);
        positions.push_back(pts.milliseconds<int64_t>());
    }
    void error(uint64_t, const ZVErr& e) override { add("error " + e.toString()); }
    void streamSelected(uint64_t, int32_t, int32_t, int32_t, int32_t, int32_t) override {}
    void buffering(uint64_t, int32_t) override {}
    void streamPresenting(uint64_t, int32_t, int32_t, int32_t, int32_t) override {}
    void underflow(uint64_t) override { add("underflow"); }
    void updateContentDuration(uint64_t, int32_t) override {}
    void updateVideoBitrate(uint64_t, int32_t) override {}
    void videoBitrateSelectionCompleted(uint64_t) override {}
    void videoWindowChanged(uint64_t, const VideoWindow&) override {}
    void restartPlayback(uint64_t, const ZVErr&, const ScaledTime&) override { add("restart"); }
    void manifestSelected(uint64_t, int32_t) override {}

    std::vector<std::string> all() {
        std::lock_guard<std::mutex> guard(lock);
        return events;
    }
    bool has(const std::string& name) {
        const auto seen = all();
        return std::find(seen.begin(), seen.end(), name) != seen.end();
    }
    std::vector<int64_t> positionList() {
        std::lock_guard<std::mutex> guard(lock);
        return positions;
    }

private:
    void add(const std::string& name) {
        std::lock_guard<std::mutex> guard(lock);
        events.push_back(name);
    }
    std::mutex lock;
    std::vector<std::string> events;
    std::vector<int64_t> positions;
};

class PlayerOnDeviceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(s_titles.start(kDeviceTitleSeconds)); }
    static void TearDownTestSuite() { s_titles.stop(); }

    void SetUp() override {
        ASSERT_TRUE(simulator.start(quorvex::test::programPath("qoxsim"), folder.path()));
        qox::CQoxPluginWrapper::setPluginSocket(simulator.socketPath());
        tap = std::make_shared<RecordingPlaybackDevice>(
            std::make_shared<device::PlaybackDevice>(lib.deviceLib->getESManager()));
        environment.device = tap;
        environment.bufferManager = lib.deviceLib->getBufferManager();
        environment.system = lib.getSystem();
        environment.sdkVersion = "4.0.64-release";
        player = std::make_shared<AdaptiveStreamingPlayer>(lib, environment);
        player->addListener(events);
    }
    void TearDown() override {
        if (player) player->close();
        player.reset();
        tap.reset();
        qox::CQoxPluginWrapper::setPluginSocket(std::string());
        simulator.stop();
    }

    static std::string url(const std::string& title) { return s_titles.url(title); }
    static std::shared_ptr<ase::Manifest> makeManifest() {
        return test::makeTitleManifest(kDeviceTitleSeconds,
                                       {{1, "vendor_v1", 4, "v", ""}, {0, "vendor_audio", 0x6001, "en", ""}},
                                       url, 160, 90);
    }

    static test::SuiteTitles s_titles;

    TempDir folder;
    qox::QoxSimulator simulator;
    TempDir dir;
    test::ZelpLibStandIn lib{dir, "esn=ESN-ASP-0002\nauthenticationType=0\n"};
    std::shared_ptr<RecordingPlaybackDevice> tap;
    AdaptiveStreamingPlayer::Environment environment;
    std::shared_ptr<OrderedEvents> events = std::make_shared<OrderedEvents>();
    std::shared_ptr<AdaptiveStreamingPlayer> player;
};

test::SuiteTitles PlayerOnDeviceTest::s_titles;

// A whole title into the TV: each medium's header is its movie box, its
// fragments reach the device whole and in file order, the TV plays them to
// the end without a conformance failure, the positions are the device's
// own, and the listener hears the player's order down to CLOSED.
TEST_F(PlayerOnDeviceTest, PlaysATitleIntoTheTvToItsEnd) {
    auto reporter = std::make_shared<zoklog::PlaybackReporter>(nullptr, 1);
    ASSERT_TRUE(player->open(makeManifest(), reporter, nullptr, 11, 0, nullptr, false).ok());
    ASSERT_TRUE(waitFor([&] { return player->getState() == PLAYER_STOPPED; }));
    ASSERT_TRUE(player->play(ScaledTime(0, 1)).ok());
    ASSERT_TRUE(waitFor([&] { return events->has("endOfStream"); }, 60000)) << simulator.control({"state"});
    EXPECT_EQ("", simulator.control({"report"}));
    player->close();
    ASSERT_TRUE(waitFor([&] { return events->has("state4"); }));

    const std::vector<std::string> expected = {"state0",       "tracks", "state3",
                                               "openComplete", "state1", "bufferingComplete",
                                               "endOfStream",  "state3", "state4"};
    EXPECT_EQ(expected, events->all());
    const auto positions = events->positionList();
    ASSERT_FALSE(positions.empty());
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
    EXPECT_GE(positions.back(), (kDeviceTitleSeconds - 2) * 1000);
    EXPECT_EQ("0", StreamingPersistentStore(lib).loadString(ase::IPersistentStore::PersistedPfr));

    const struct {
        int type;
        const char* title;
    } media[] = {{1, "vendor_v1"}, {0, "vendor_audio"}};
    for (const auto& m : media) {
        SCOPED_TRACE(m.title);
        const test::PublishedSlices want = test::publishedSlices(
            quorvex::test::sourcePath("tests/media/mp4walk.py"), s_titles.path() + "/" + m.title + ".mp4");
        ASSERT_GE(want.fragments.size(), size_t(kDeviceTitleSeconds));
        std::vector<std::string> headers;
        for (const auto& h : tap->read([&] { return tap->headers; }))
            if (h.mediaType == m.type)
                headers.push_back(test::sha256Hex(std::string(h.bytes.begin(), h.bytes.end())));
        EXPECT_EQ(std::vector<std::string>{want.moov}, headers);
        const std::string fed = tap->read([&] { return tap->bytes[m.type]; });
        auto starts = tap->read([&] { return tap->fragmentStarts[m.type]; });
        starts.push_back(fed.size());
        std::vector<std::string> got;
        for (size_t i = 0; i + 1 < starts.size(); ++i)
            got.push_back(test::sha256Hex(fed.substr(starts[i], starts[i + 1] - starts[i])));
        EXPECT_EQ(want.fragments, got);
        EXPECT_EQ(1, tap->read([&] { return tap->endsOfStream[m.type]; }));
    }
    // The TV received pictures and sound.
    EXPECT_GT(readFile(simulator.dumpFolder() + "/video0.h264").size(), 1000u);
    EXPECT_GT(readFile(simulator.dumpFolder() + "/audio.aac").size(), 1000u);

    std::ifstream log(s_titles.log());
    int mediaRequests = 0;
    for (std::string line; std::getline(log, line);) {
        if (line.find(".mp4") == std::string::npos || line.find("\"bytes=0-0\"") != std::string::npos)
            continue;
        ++mediaRequests;
        EXPECT_NE(std::string::npos, line.find("\"2013.2.64 4.0.64-release\"")) << line;
    }
    EXPECT_GT(mediaRequests, 2);
    EXPECT_FALSE(player->hasPumpingThread());
}

// The TV's own device system takes the player's playback status notices
// to its system plug-in: each status becomes the front display's status
// and the screen saver's switch, in the order of the session's steps.
TEST_F(PlayerOnDeviceTest, PlaybackStatusReachesTheTvSystemPlugin) {
    device::FileSystem::Setup setup;  // the framework's links, as on the TV
    setup.paths.activatedMarker = dir.path() + "/activated";
    setup.paths.notifierSocket = dir.path() + "/no-notifier";
    player->close();
    player.reset();
    environment.system = std::make_shared<device::PresharedFileSystem>(setup);
    player = std::make_shared<AdaptiveStreamingPlayer>(lib, environment);
    player->addListener(events);

    auto reporter = std::make_shared<zoklog::PlaybackReporter>(nullptr, 1);
    ASSERT_TRUE(player->open(makeManifest(), reporter, nullptr, 12, 0, nullptr, false).ok());
    ASSERT_TRUE(waitFor([&] { return player->getState() == PLAYER_STOPPED; }));
    ASSERT_TRUE(test::playPauseResumeStopClose(*player, [&] { return events->has("bufferingComplete"); }));

    // Status by status (1, 3, 4, 5, 4, 6, 2, 0): the display's status text,
    // then the screen saver's switch.
    std::vector<std::string> expected;
    for (const char* status : {"0", "0", "1", "2", "1", "3", "0", "0"}) {
        expected.push_back(std::string("DisplayVFD_Status ") + status);
        expected.push_back(std::string(status) == "1" ? "DisableScreenSaver" : "EnableScreenSaver");
    }
    std::vector<std::string> got;
    std::istringstream calls(simulator.control({"zoka401", ""}));
    for (std::string line; std::getline(calls, line);)
        if (line.compare(0, 11, "DisplayVFD_") == 0 || line.find("ScreenSaver") != std::string::npos)
            got.push_back(line);
    EXPECT_EQ(expected, got);
}

// The TV player's host dies, or stops answering, while a title plays:
// media control's listener (the script's side) hears one playback error
// with the device's lost-player error under it, the feeding loops say so
// once and then leave the plug-in alone, and close ends in its time.
TEST_F(PlayerOnDeviceTest, ADeadOrStoppedTvPlayerIsOnePlaybackError) {
    qox::QoxLink::setCallTimeout(std::chrono::milliseconds(500));
    struct RestoreTimeout {
        ~RestoreTimeout() { qox::QoxLink::setCallTimeout(std::chrono::milliseconds(3000)); }
    } restore;
    const struct {
        const char* name;
        int signal;
    } cases[] = {{"killed", SIGKILL}, {"stopped", SIGSTOP}};
    uint64_t session = 40;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.signal == SIGSTOP) {
            // Media control's end shut the last player down with it.
            ASSERT_TRUE(simulator.start(quorvex::test::programPath("qoxsim"), folder.path()));
            qox::CQoxPluginWrapper::setPluginSocket(simulator.socketPath());
            player = std::make_shared<AdaptiveStreamingPlayer>(lib, environment);
            events = std::make_shared<OrderedEvents>();
            player->addListener(events);
        }
        std::shared_ptr<IAdaptiveStreamingPlayer> place = std::make_shared<ASPlayer>(player);
        MediaControlCore core;
        core.lib = &lib;
        core.player = &place;
        auto control = std::make_unique<MediaControl>(core, lib.cache);
        auto listener = std::make_shared<test::RecordingMediaListener>();
        control->addListener(listener);
        auto handler = std::make_shared<test::RecordingZelpHandler>(&lib);
        auto reporter = std::make_shared<zoklog::PlaybackReporter>(nullptr, 1);
        ++session;
        ASSERT_TRUE(
            control->open(90003, 5, 1, reporter, handler, session, 0, false, "", "", makeManifest(), true)
                .ok());
        ASSERT_TRUE(waitFor([&] { return control->getState() == PLAYER_STOPPED; }));
        ASSERT_TRUE(control->play(ScaledTime(0, 1)).ok());
        // What the player heard tells a title that never started from one
        // that started and then lost its positions.
        ASSERT_TRUE(waitFor([&] { return !events->positionList().empty(); }))
            << ::testing::PrintToString(events->all()) << ::testing::PrintToString(listener->events());

        // Captured only around the failure: the test's own reports go to
        // standard output as well.
        bool heard = false;
        size_t errorLines = 0;
        std::string traces;
        {
            test::CapturedOutput output;
            ::kill(simulator.pid(), c.signal);
            heard = listener->waitFor("error 0xF0010006");
            // Long enough for a loop that kept polling the plug-in to show.
            if (heard) std::this_thread::sleep_for(std::chrono::milliseconds(1000));
            errorLines = output.linesWith("ERROR");
            traces = output.text().substr(0, 4000);
        }
        ASSERT_TRUE(heard) << ::testing::PrintToString(listener->events());
        EXPECT_LT(errorLines, 10u) << traces;
        size_t errors = 0;
        for (const std::string& e : listener->events()) errors += e.compare(0, 6, "error ") == 0 ? 1 : 0;
        EXPECT_EQ(1u, errors) << ::testing::PrintToString(listener->events());
        size_t deviceErrors = 0;
        for (const std::string& e : events->all())
            if (e.find("param1=8,param2=0x10000000") != std::string::npos) ++deviceErrors;
        EXPECT_EQ(1u, deviceErrors) << ::testing::PrintToString(events->all());

        const auto start = std::chrono::steady_clock::now();
        control->close();
        EXPECT_LT(test::msSince(start), 5000);
        EXPECT_EQ(PLAYER_CLOSED, player->getState());
        control.reset();
        if (c.signal == SIGSTOP) ::kill(simulator.pid(), SIGCONT);
        simulator.stop();
    }
}

}  // namespace
}  // namespace mediacontrol
}  // namespace quorvex
