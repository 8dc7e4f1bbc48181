// The streaming manager over the real download thread: what the player's
// calls turn into on the request manager, the failures reported, the
// headers on the wire and the manifests the download thread switches.
// The presentation is a recording stand-in whose download side is the
// scripted consumer, so the request manager fetches real bytes.
#include "StreamingManager.h"

// First: it names the support namespace before the download helpers add one
// of the same name inside the engine's.
#include "LocationSelectionFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "ConnectionConfiguration.h"
#include "ControlServerPeer.h"
#include "HttpRequestManager.h"
#include "MapConfig.h"
#include "NetworkMonitor.h"
#include "PeerProcess.h"
#include "RecordingStreamingReporter.h"
#include "RecordingTransportReporter.h"
#include "RequestManagerFixture.h"
#include "TestPaths.h"
#include "TrackNeighbours.h"
#include "WaitFor.h"

namespace quorvex {
namespace ase {
namespace {

using test::ScriptedConsumer;

// Records the manager's calls by name and answers each with the result the
// test sets for it (0 otherwise).
class StandInPresentation : public StreamingManager::Presentation {
public:
    int32_t open(const std::vector<uint32_t>& t, bool switching) override {
        lastTracks = t;
        openedSwitching = switching;
        return call("open");
    }
    int32_t start(const TimeValue&) override { return call("start"); }
    int32_t startPresentation() override { return call("startPresentation"); }
    int32_t stop() override { return call("stop"); }
    int32_t close() override { return call("close"); }
    int32_t switchTracks(const std::vector<uint32_t>& t) override {
        lastTracks = t;
        return call("switchTracks");
    }
    void holdRequests() override { call("holdRequests"); }
    void setTrackIndexes(int32_t video, int32_t audio) override {
        indexes = {video, audio};
        call("setTrackIndexes");
    }
    int32_t addManifest(const std::shared_ptr<Manifest>&) override { return call("addManifest"); }
    void setBitrateRanges(const std::vector<std::shared_ptr<BitrateRange>>&) override {
        call("setBitrateRanges");
    }
    void setBufferLevels(bool, uint32_t level, uint32_t) override {
        targetLevel = level;
        call("setBufferLevels");
    }
    uint32_t getTargetBufferLevel() override { return targetLevel; }
    std::shared_ptr<IMediaConsumer> consumer() override { return scripted; }

    std::vector<std::string> calls() {
        std::lock_guard<std::mutex> guard(lock);
        return names;
    }
    void clearCalls() {
        std::lock_guard<std::mutex> guard(lock);
        names.clear();
    }

    std::map<std::string, int32_t> results;
    std::shared_ptr<ScriptedConsumer> scripted = std::make_shared<ScriptedConsumer>();
    std::vector<uint32_t> lastTracks;
    bool openedSwitching = false;
    std::pair<int32_t, int32_t> indexes{-9, -9};
    uint32_t targetLevel = 0;

private:
    int32_t call(const std::string& name) {
        std::lock_guard<std::mutex> guard(lock);
        names.push_back(name);
        const auto found = results.find(name);
        return found == results.end() ? 0 : found->second;
    }
    std::mutex lock;
    std::vector<std::string> names;
};

class StandInHeuristic : public IStreamingHeuristic {
public:
    explicit StandInHeuristic(const std::shared_ptr<MapConfig>& config)
        : connections(std::make_shared<SimpleConnectionConfiguration>(config, nullptr, nullptr)) {
        auto here = std::make_shared<ManifestServingLocation>();
        here->id = "here";
        here->level = 1;
        monitor = NetworkMonitor::create(config, nullptr, {here}, nullptr, "");
    }
    std::shared_ptr<INetworkMonitor> getNetworkMonitor() override { return monitor; }
    std::shared_ptr<IStreamSelector> getStreamSelector() override { return nullptr; }
    std::shared_ptr<ILocationSelector> getLocationSelector() override { return selector; }
    std::shared_ptr<IConnectionConfiguration> getConnectionConfiguration() override { return connections; }
    std::shared_ptr<IStreamingStatistics> getStreamingStatistics() override { return nullptr; }

    std::shared_ptr<TestLocationSelector> selector = std::make_shared<TestLocationSelector>();
    std::shared_ptr<IConnectionConfiguration> connections;
    std::shared_ptr<INetworkMonitor> monitor;
};

struct TrackShape {
    int32_t type;
    std::string id;
    bool stereo3d;
};

std::shared_ptr<Manifest> manifestOf(int32_t index, const std::vector<TrackShape>& shapes) {
    auto manifest = std::make_shared<Manifest>();
    manifest->manifestIndex = index;
    for (const TrackShape& shape : shapes) {
        auto track = std::make_shared<ManifestTrack>(manifest);
        track->type = shape.type;
        track->trackId = shape.id;
        track->stereo3d = shape.stereo3d;
        manifest->tracks.push_back(track);
    }
    return manifest;
}

// Video 0, audio 1 ("en"), audio 2 ("fr").
const std::vector<TrackShape> kTitle = {{ManifestTrack::VIDEO, "v", false},
                                        {ManifestTrack::AUDIO, "en", false},
                                        {ManifestTrack::AUDIO, "fr", false}};

// The scripted HTTP peer, shared by the suite: it records every request's
// header fields, and /paced serves a body of any size.
class StreamingManagerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_peer = std::make_unique<quorvex::test::PeerProcess>();
        ASSERT_TRUE(s_peer->startPython(quorvex::test::sourcePath("tests/peers/scripted_http_peer.py")));
    }
    static void TearDownTestSuite() { s_peer.reset(); }

    void SetUp() override {
        heuristic = std::make_shared<StandInHeuristic>(config);
        heuristic->selector->serve("http://127.0.0.1:" + std::to_string(s_peer->port()) +
                                   "/paced?size=20000&kbps=100000");
        first = manifestOf(0, kTitle);
    }
    void TearDown() override {
        if (manager) manager->close();
    }

    void create(bool manifestSwitching = false) {
        StreamingManager::Services services{config,   heuristic, nullptr, nullptr,
                                            reporter, transport, nullptr};
        const StreamingManager::PresentationFactory factory =
            [this](const std::shared_ptr<StreamingManager>&, const std::shared_ptr<Manifest>&,
                   const StreamingManager::Services&, bool,
                   std::shared_ptr<StreamingManager::Presentation>& out) {
                out = presentation;
                return 0;
            };
        ASSERT_EQ(0, StreamingManager::create(first, services, manifestSwitching, factory, manager));
    }
    // What the download thread answers for a track: 0 when it has a
    // downloader (which the removal then drops), -3 when it has none.
    int removeOnThread(uint32_t track) { return manager->requestManager()->removeTrack(track); }
    std::vector<uint32_t> activeIndexes() const {
        std::vector<uint32_t> out;
        for (const auto& entry : manager->activeTracks()) out.push_back(entry.first);
        return out;
    }
    std::vector<int64_t> reportedCodes() const {
        std::vector<int64_t> out;
        for (const auto& call : reporter->named("streamingFailure")) out.push_back(call["code"].integer());
        return out;
    }

    static inline std::unique_ptr<quorvex::test::PeerProcess> s_peer;
    std::shared_ptr<MapConfig> config = std::make_shared<MapConfig>();
    std::shared_ptr<StandInHeuristic> heuristic;
    std::shared_ptr<StandInPresentation> presentation = std::make_shared<StandInPresentation>();
    std::shared_ptr<quorvex::test::RecordingStreamingReporter> reporter =
        std::make_shared<quorvex::test::RecordingStreamingReporter>();
    std::shared_ptr<quorvex::test::RecordingTransportReporter> transport =
        std::make_shared<quorvex::test::RecordingTransportReporter>();
    std::shared_ptr<Manifest> first;
    std::shared_ptr<StreamingManager> manager;
};

TEST_F(StreamingManagerTest, CreateMarksAProvisionalFirstManifest) {
    for (bool switching : {false, true}) {
        first = manifestOf(0, kTitle);
        create(switching);
        EXPECT_EQ(!switching, first->isFinal);
        EXPECT_EQ(1u, manager->manifestCount());
        EXPECT_EQ(StreamingManager::STOPPED, manager->state());
        manager->close();
    }
}

// Open adds the first selected video track only, whatever the order; start
// brings every selected track in.
TEST_F(StreamingManagerTest, OpenAddsTheVideoTrackAndStartTheOthers) {
    struct Case {
        std::vector<uint32_t> tracks;
        std::vector<uint32_t> afterOpen;
        std::vector<uint32_t> afterStart;
        std::pair<int32_t, int32_t> indexes;
    };
    const Case cases[] = {
        {{0, 1}, {0}, {0, 1}, {0, 1}},
        {{1, 0}, {0}, {0, 1}, {0, 1}},
        {{2}, {}, {2}, {0, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.tracks));
        presentation = std::make_shared<StandInPresentation>();
        create();
        EXPECT_EQ(0, manager->open(c.tracks));
        EXPECT_EQ(c.tracks, presentation->lastTracks);
        ASSERT_TRUE(manager->requestManager());
        EXPECT_EQ(c.afterOpen, activeIndexes());
        EXPECT_EQ(0, manager->start(TimeValue(0, 1000)));
        EXPECT_EQ(StreamingManager::STARTED, manager->state());
        EXPECT_EQ(c.afterStart, activeIndexes());
        EXPECT_EQ(c.indexes, presentation->indexes);
        for (uint32_t index : {0u, 1u, 2u}) {
            const bool active = std::count(c.afterStart.begin(), c.afterStart.end(), index) != 0;
            EXPECT_EQ(active ? 0 : -3, removeOnThread(index)) << index;
        }
        EXPECT_TRUE(reportedCodes().empty());
        manager->close();
    }
}

// The player's order for a replay: stop drops the download thread; the next
// start makes a new one that carries the headers (one per name, the first
// spelling with the last value) and adds every selected track again.
TEST_F(StreamingManagerTest, StartAfterStopCarriesTheHeadersAndReAddsTheTracks) {
    create();
    manager->addRequestHeader("X-Device", "tv-test 1.0");
    manager->addRequestHeader("Accept", "*/*");
    manager->addRequestHeader("x-device", "tv-test 2.0");
    const net::HttpHeaderMap headers = manager->headerMap();
    ASSERT_EQ(2u, headers.size());
    ASSERT_EQ(1u, headers.count("X-DEVICE"));
    EXPECT_EQ("X-Device", headers.find("x-device")->first);
    EXPECT_EQ("tv-test 2.0", headers.find("x-device")->second);

    ASSERT_EQ(0, manager->open({0, 1}));
    ASSERT_EQ(0, manager->start(TimeValue(0, 1000)));
    manager->stop();
    EXPECT_FALSE(manager->requestManager());
    EXPECT_TRUE(manager->activeTracks().empty());
    EXPECT_EQ(StreamingManager::STOPPED, manager->state());

    s_peer->command(R"({"op": "clear"})");
    ASSERT_EQ(0, manager->start(TimeValue(0, 1000)));
    EXPECT_EQ((std::vector<uint32_t>{0, 1}), activeIndexes());
    const auto request = presentation->scripted->add(0, "v", 0, 20000);
    ASSERT_TRUE(presentation->scripted->waitAllComplete(20000));

    const base::Variant log = quorvex::test::parseJson(s_peer->command(R"({"op": "log"})"))["log"];
    ASSERT_GE(log.size(), 1u);
    const base::Variant& fields = log[0]["headers"];
    EXPECT_EQ("tv-test 2.0", fields["X-Device"].string());
    const base::Variant& constFields = fields;
    EXPECT_TRUE(constFields["x-device"].isNull());
    EXPECT_TRUE(reportedCodes().empty());
}

// While started, a switch removes and re-adds every audio track (even the
// same one) and pauses the video downloader, which keeps its place and
// resumes on the player's notice; while stopped only the presentation hears
// of it.
TEST_F(StreamingManagerTest, SwitchTracks) {
    create();
    ASSERT_EQ(0, manager->open({0, 1}));
    presentation->clearCalls();
    EXPECT_EQ(0, manager->switchTracks({0, 2}));
    EXPECT_EQ((std::vector<std::string>{"switchTracks"}), presentation->calls());
    EXPECT_EQ((std::vector<uint32_t>{0}), activeIndexes());

    ASSERT_EQ(0, manager->start(TimeValue(0, 1000)));
    EXPECT_EQ((std::vector<uint32_t>{0, 2}), activeIndexes());
    presentation->clearCalls();
    EXPECT_EQ(0, manager->switchTracks({0, 2}));
    EXPECT_EQ((std::vector<std::string>{"holdRequests", "switchTracks"}), presentation->calls());
    EXPECT_EQ((std::vector<uint32_t>{0, 2}), activeIndexes());
    EXPECT_EQ(0u, manager->videoTrackIndex());

    // The paused video downloader takes no work until the notice.
    const auto video = presentation->scripted->add(0, "v", 0, 20000);
    EXPECT_FALSE(presentation->scripted->waitAllComplete(700));
    EXPECT_EQ(0, manager->notifyTrackDownloader());
    EXPECT_TRUE(presentation->scripted->waitAllComplete(20000));

    EXPECT_EQ(0, manager->switchTracks({0, 1}));
    EXPECT_EQ((std::vector<uint32_t>{0, 1}), activeIndexes());
    EXPECT_EQ(-3, removeOnThread(2));
    EXPECT_EQ(0, removeOnThread(1));
    EXPECT_TRUE(reportedCodes().empty());
}

// A video track of a later manifest that matches the active one (same 3-D
// flag) needs no new downloader; a different one does.
TEST_F(StreamingManagerTest, EquivalentTracksOfAnotherManifestAreKept) {
    struct Case {
        bool stereo3d;
        std::vector<uint32_t> active;
        std::vector<int32_t> manifests;
    };
    for (const Case& c : {Case{false, {0}, {0}}, Case{true, {0, 0}, {0, 1}}}) {
        SCOPED_TRACE(c.stereo3d);
        presentation = std::make_shared<StandInPresentation>();
        first = manifestOf(0, kTitle);
        create();
        ASSERT_EQ(0, manager->open({0}));
        auto next = manifestOf(1, {{ManifestTrack::VIDEO, "v2", c.stereo3d}});
        ASSERT_EQ(0, manager->addManifest(next));
        EXPECT_TRUE(next->isFinal);
        EXPECT_TRUE(next->isReplacement);
        manager->setCurrentManifest(1);
        EXPECT_EQ(next, manager->currentManifest());
        ASSERT_EQ(0, manager->start(TimeValue(0, 1000)));
        EXPECT_EQ(c.active, activeIndexes());
        std::vector<int32_t> manifests;
        for (const auto& entry : manager->activeTracks()) manifests.push_back(entry.second->manifestIndex);
        EXPECT_EQ(c.manifests, manifests);
        manager->close();
    }
}

TEST_F(StreamingManagerTest, ManifestSwitchingEndsWithTheStopAfterASwitch) {
    create(true);
    ASSERT_EQ(0, manager->open({0, 1}));
    EXPECT_TRUE(presentation->openedSwitching);
    manager->stop();
    EXPECT_TRUE(manager->manifestSwitching());
    manager->setCurrentManifest(7);  // unknown: the manifest stays
    EXPECT_EQ(first, manager->currentManifest());
    EXPECT_TRUE(manager->manifestSwitching());
    manager->stop();
    EXPECT_FALSE(manager->manifestSwitching());
}

// Each step's code is reported once, -201 as itself and everything else as
// -18 (0 and -5 never); the operation returns the step's own code.
TEST_F(StreamingManagerTest, FailedStepsAreReported) {
    struct Case {
        const char* step;
        int32_t code;
        std::vector<int64_t> reported;
        bool requestManagerLeft;
        bool presentationLeft;
    };
    const Case cases[] = {
        {"open", -201, {-201}, false, true}, {"open", -7, {-18}, false, true}, {"open", -5, {}, false, true},
        {"start", -201, {-201}, true, true}, {"start", -4, {-18}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.step) + " " + std::to_string(c.code));
        presentation = std::make_shared<StandInPresentation>();
        reporter = std::make_shared<quorvex::test::RecordingStreamingReporter>();
        presentation->results[c.step] = c.code;
        first = manifestOf(3, kTitle);
        create();
        int32_t r = manager->open({0, 1});
        if (std::string(c.step) == "start") {
            ASSERT_EQ(0, r);
            r = manager->start(TimeValue(0, 1000));
        }
        EXPECT_EQ(c.code, r);
        EXPECT_EQ(c.reported, reportedCodes());
        for (const auto& call : reporter->named("streamingFailure")) {
            EXPECT_EQ(3, call["manifest"].integer());
            EXPECT_EQ(0xFFFFFFFF, call["track"].integer());
            EXPECT_EQ(0xFFFFFFFF, call["stream"].integer());
            EXPECT_EQ(0, call["value"].integer());
            EXPECT_EQ("", call["text"].string());
        }
        EXPECT_EQ(c.requestManagerLeft, manager->requestManager() != nullptr);
        EXPECT_EQ(c.presentationLeft, manager->hasPresentation());
        manager->close();
    }
}

// A command the download thread cannot answer in time fails start with
// -13, reported as -18, and closes the manager; the withdrawn command never
// runs afterwards.
TEST_F(StreamingManagerTest, ATimedOutCommandFailsStartAndCloses) {
    create();
    ScriptedConsumer* scripted = presentation->scripted.get();
    ASSERT_EQ(0, manager->open({0, 1}));
    scripted->stallNextTickMs = 3600;
    ASSERT_TRUE(quorvex::test::waitFor([&] { return scripted->stallsBegun != 0; })) << "no stall began";
    EXPECT_EQ(-13, manager->start(TimeValue(0, 1000)));
    EXPECT_EQ((std::vector<int64_t>{-18}), reportedCodes());
    EXPECT_FALSE(manager->hasPresentation());
    EXPECT_FALSE(manager->requestManager());
    const auto calls = presentation->calls();
    EXPECT_EQ("close", calls.back());
    EXPECT_EQ(0, std::count(calls.begin(), calls.end(), "start"));
}

// close may run twice (the destructor runs it again): the presentation is
// closed once, the network monitor's state reported each time.
TEST_F(StreamingManagerTest, CloseTwice) {
    create();
    ASSERT_EQ(0, manager->open({0, 1}));
    manager->close();
    manager->close();
    const auto calls = presentation->calls();
    EXPECT_EQ(1, std::count(calls.begin(), calls.end(), "close"));
    EXPECT_EQ(1, std::count(calls.begin(), calls.end(), "stop"));
    EXPECT_EQ(2, transport->counted("networkMonitorState"));
    EXPECT_EQ(-5, manager->startPresentation());
    EXPECT_EQ(-5, manager->notifyTrackDownloader());
    EXPECT_EQ(0u, manager->bufferLevel());
}

// The player's thread switches, stops, starts and adds manifests while the
// download thread downloads and switches the current manifest.
TEST_F(StreamingManagerTest, PlayerThreadDuringDownloads) {
    create();
    auto* raw = manager.get();
    std::atomic<uint32_t> ticks{0};
    // The presentation switches manifests on the download thread, and the
    // player answers finished track switches there too.
    presentation->scripted->onTick = [raw, &ticks] {
        raw->setCurrentManifest(ticks % 3);
        // -3 only before the video track is added to a new download thread.
        if (ticks++ % 5 == 0) {
            const int32_t r = raw->notifyTrackDownloader();
            EXPECT_TRUE(r == 0 || r == -3) << r;
        }
    };
    ASSERT_EQ(0, manager->open({0, 1}));
    ASSERT_EQ(0, manager->start(TimeValue(0, 1000)));
    for (int round = 0; round < 6; ++round) {
        presentation->scripted->add(0, "v", 0, 20000);
        presentation->scripted->add(1, "a", 0, 20000);
        ASSERT_EQ(0, manager->addManifest(manifestOf(round + 1, kTitle)));
        EXPECT_TRUE(manager->currentManifest());
        EXPECT_EQ(0, manager->switchTracks({0, round % 2 ? 1u : 2u}));
        EXPECT_EQ(0, manager->notifyTrackDownloader());
        if (round % 3 == 2) {
            manager->stop();
            ASSERT_EQ(0, manager->start(TimeValue(0, 1000)));
        }
    }
    manager->stop();
    presentation->scripted->onTick = nullptr;
    EXPECT_EQ(7u, manager->manifestCount());
    EXPECT_TRUE(reportedCodes().empty());
}

}  // namespace
}  // namespace ase
}  // namespace quorvex
