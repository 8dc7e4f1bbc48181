// The presentation of a session: its tunables and hand-overs on their own,
// then driven by the real request manager over nginx serving titles made at
// test time. The sink must get each track's header first and then every
// fragment once, in order, equal to the file's slice; a small pool and the
// buffer levels must latch the buffer full and pause downloads without
// losing a byte.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "ConnectionConfiguration.h"
#include "CurlFetch.h"
#include "FilePersistentStore.h"
#include "HttpRequestManager.h"
#include "LogRecorder.h"
#include "MapConfig.h"
#include "MediaPresentation.h"
#include "NetworkMonitor.h"
#include "PeerProcess.h"
#include "ProcessRunner.h"
#include "RecordingStreamingReporter.h"
#include "SimpleStreamingStatistics.h"
#include "TempDir.h"
#include "TestPaths.h"
#include "TitleSlices.h"
#include "TrackNeighbours.h"
#include "WaitFor.h"

namespace quorvex {
namespace ase {
namespace {

using base::Variant;
using quorvex::test::waitFor;
using test::PeerProcess;
using test::TempDir;

const int kVideo = 0;  // manifest track indexes
const int kAudio = 1;
const int kTitleSeconds = 12;

// The stream selector as a script: the forced track, else the unfinished
// tracks in turn; stream 0, one index entry per request; answers `verdict`.
class ScriptedStreamSelector : public IStreamSelector {
public:
    int32_t select(int32_t, int32_t forced, double rate, const TimeValue&,
                   const std::vector<std::shared_ptr<ITrackBufferInfo>>&, uint64_t,
                   const std::vector<std::shared_ptr<ITrackInfo>>& tracks, int32_t& sustainability,
                   int32_t& trackId, int32_t& streamId, int32_t& requestEnabled, int32_t&,
                   uint32_t& expectedRebuffers) override {
        lastRate = rate;
        if (forced >= 0) ++forcedSelections;
        trackId = forced;
        for (size_t i = 0; trackId < 0 && i < tracks.size(); ++i) {
            const auto& track = tracks[(m_next + i) % tracks.size()];
            if (track->isEndOfTrack()) continue;
            trackId = int32_t(track->getTrackId());
            m_next = (m_next + i + 1) % tracks.size();
        }
        streamId = 0;
        requestEnabled = 1;
        sustainability = 1;
        expectedRebuffers = rebuffers;
        return verdict;
    }
    void getPrebufferTarget(uint32_t& requiredMs, uint32_t& estimateMs) override {
        requiredMs = required;
        estimateMs = 1234;
    }
    void isUpswitchBlocked(bool& blocked) override { blocked = false; }
    void reset() override { ++resets; }

    std::atomic<double> lastRate{-1};
    std::atomic<int> resets{0};
    std::atomic<int> forcedSelections{0};
    std::atomic<int32_t> verdict{1};
    std::atomic<uint32_t> required{0};
    std::atomic<uint32_t> rebuffers{0};

private:
    size_t m_next = 0;
};

struct TestHeuristic : IStreamingHeuristic {
    std::shared_ptr<INetworkMonitor> getNetworkMonitor() override { return networkMonitor; }
    std::shared_ptr<IStreamSelector> getStreamSelector() override { return streamSelector; }
    std::shared_ptr<ILocationSelector> getLocationSelector() override { return locationSelector; }
    std::shared_ptr<IConnectionConfiguration> getConnectionConfiguration() override { return connections; }
    std::shared_ptr<IStreamingStatistics> getStreamingStatistics() override { return statistics; }

    std::shared_ptr<INetworkMonitor> networkMonitor;
    std::shared_ptr<ScriptedStreamSelector> streamSelector = std::make_shared<ScriptedStreamSelector>();
    std::shared_ptr<TestLocationSelector> locationSelector = std::make_shared<TestLocationSelector>();
    std::shared_ptr<IConnectionConfiguration> connections;
    std::shared_ptr<IStreamingStatistics> statistics = std::make_shared<SimpleStreamingStatistics>();
};

// The player's reports, kept in order; the player's and the download
// thread's calls meet under one lock.
class LockedReporter : public test::RecordingStreamingReporter {
public:
#define LOCKED(signature, call)                    \
    void signature override {                      \
        std::lock_guard<std::mutex> guard(m_lock); \
        RecordingStreamingReporter::call;          \
    }
    LOCKED(headersReady(uint64_t a, uint32_t b), headersReady(a, b))
    LOCKED(contentDurationChanged(uint64_t a), contentDurationChanged(a))
    LOCKED(manifestSelected(uint32_t a), manifestSelected(a))
    LOCKED(streamingStarted(int32_t a, int32_t b), streamingStarted(a, b))
    LOCKED(bufferingComplete(uint32_t a, int64_t b, int32_t c, int32_t d), bufferingComplete(a, b, c, d))
    LOCKED(bufferingProgress(uint32_t a, uint32_t b), bufferingProgress(a, b))
    LOCKED(streamingFailure(uint32_t a, uint32_t b, uint32_t c, int32_t d, int32_t e, const std::string& f),
           streamingFailure(a, b, c, d, e, f))
    LOCKED(streamSelected(uint32_t a, uint32_t b, uint32_t c, const TimeValue& d, int32_t e, int32_t f),
           streamSelected(a, b, c, d, e, f))
    LOCKED(bufferLevelChanged(int32_t a, uint32_t b, const TimeValue& c), bufferLevelChanged(a, b, c))
    LOCKED(bufferedBytesChanged(int32_t a, int32_t b), bufferedBytesChanged(a, b))
    LOCKED(audioTrackChangeCompleted(), audioTrackChangeCompleted())
    LOCKED(trackSwitchNotice(bool a), trackSwitchNotice(a))
    LOCKED(videoBitrateSelectionCompleted(), videoBitrateSelectionCompleted())
    LOCKED(pipelineDisabled(), pipelineDisabled())
#undef LOCKED

    std::vector<std::string> callNames() {
        std::lock_guard<std::mutex> guard(m_lock);
        std::vector<std::string> names;
        for (const Variant& call : calls) names.push_back(call["call"].string());
        return names;
    }
    size_t count(const std::string& call) {
        std::lock_guard<std::mutex> guard(m_lock);
        return named(call).size();
    }
    std::vector<Variant> take(const std::string& call) {
        std::lock_guard<std::mutex> guard(m_lock);
        return named(call);
    }

private:
    std::mutex m_lock;
};

// Keeps every header and block; plays at the position the test sets.
struct PlayingSink : BlockRecordingSink {
    void deliverMediaBlock(const std::shared_ptr<AseBuffer>& buffer, int32_t manifest, int32_t track,
                           int32_t stream, bool first, const TimeValue& time) override {
        std::lock_guard<std::mutex> guard(lock);
        BlockRecordingSink::deliverMediaBlock(buffer, manifest, track, stream, first, time);
        order.push_back("block " + std::to_string(track));
    }
    void deliverStreamHeader(const uint8_t* data, uint32_t length, int32_t manifest, int32_t track,
                             int32_t stream) override {
        std::lock_guard<std::mutex> guard(lock);
        BlockRecordingSink::deliverStreamHeader(data, length, manifest, track, stream);
        order.push_back("header " + std::to_string(track));
    }
    void endOfTrack(int32_t manifest, int32_t track) override {
        std::lock_guard<std::mutex> guard(lock);
        BlockRecordingSink::endOfTrack(manifest, track);
    }
    void getPlaybackPosition(double& rate, TimeValue& position) override {
        rate = 1.0;
        position = TimeValue(positionMs.load(), 1000);
    }
    void flush(int32_t mediaType) override { flushes.push_back(mediaType); }

    // The fragments of one track, blocks joined.
    std::vector<std::string> trackFragments(int32_t track) {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<std::string> out;
        for (const auto& b : blocks) {
            if (b.track != track) continue;
            if (b.first || out.empty()) out.emplace_back();
            out.back() += b.bytes;
        }
        return out;
    }
    size_t endCount() {
        std::lock_guard<std::mutex> guard(lock);
        return ends.size();
    }

    std::mutex lock;
    std::vector<std::string> order;
    std::vector<int32_t> flushes;
    std::atomic<uint64_t> positionMs{0};
};

// Heap blocks; `available` blocks are lent before it answers -2, and the
// test gives blocks back as the device would after playing them.
struct LimitedPool : IMediaBufferPool {
    int32_t open(uint32_t, int32_t) override { return 0; }
    int32_t close(int32_t) override { return 0; }
    uint32_t getBlockSize() override { return 4096; }
    uint32_t getBlockCount() override { return 1024; }
    uint32_t getPoolBytes(int32_t, int32_t) override { return 4096 * 1024; }
    int32_t allocateBuffer(int32_t, int32_t, std::shared_ptr<AseBuffer>& buffer) override {
        long left = available.load();
        do {
            if (left <= 0) {
                ++refused;
                return -2;
            }
        } while (!available.compare_exchange_weak(left, left - 1));
        return HeapBuffer::create(4096, buffer);
    }
    uint32_t getFreeBlockCount(int32_t) override { return uint32_t(std::max(0L, available.load())); }

    std::atomic<long> available{1L << 20};
    std::atomic<int> refused{0};
};

class MediaPresentationTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_titles = new TempDir();
        const test::CommandResult made = test::runCommand(
            {ZV_PYTHON3, quorvex::test::sourcePath("tests/media/mktitle.py"), s_titles->path(), "--seconds",
             std::to_string(kTitleSeconds), "--only", "vendor_v1,vendor_audio"});
        ASSERT_EQ(0, made.exitCode);
        s_nginx = new PeerProcess();
        ASSERT_TRUE(s_nginx->startPython(quorvex::test::sourcePath("tests/peers/nginx_peer.py"),
                                         {"--size", "0", "--serve", s_titles->path() + "/vendor_v1.mp4",
                                          "--serve", s_titles->path() + "/vendor_audio.mp4"}));
        s_log = s_nginx->readValue("log");
    }
    static void TearDownTestSuite() {
        delete s_nginx;
        delete s_titles;
        s_nginx = nullptr;
        s_titles = nullptr;
    }

    void SetUp() override {
        config->values["lowWatermarkLevel"] = "1000";
        store = std::make_shared<FilePersistentStore>(storeFolder.path());
        heuristic->networkMonitor = NetworkMonitor::create(config, store, {}, nullptr, "wired");
        heuristic->connections = std::make_shared<SimpleConnectionConfiguration>(config, nullptr, nullptr);
        manifest = makeManifest(0);
    }
    void TearDown() override {
        if (manager) manager->stop();
        manager.reset();
        if (presentation) presentation->close();
    }

    // At the suite's server, or at the test's own where it started one.
    std::string url(const std::string& title) const {
        const int port = ownServer ? ownServer->port() : s_nginx->port();
        return "http://127.0.0.1:" + std::to_string(port) + "/" + title + ".mp4";
    }
    static std::string title(const std::string& name) {
        std::ifstream in(s_titles->path() + "/" + name + ".mp4", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // Video (vendor_v1) then audio (vendor_audio), one stream each.
    std::shared_ptr<Manifest> makeManifest(int32_t index, const std::string& audioId = "en",
                                           const std::string& secondAudioId = "") {
        auto m = std::make_shared<Manifest>(TimeValue(kTitleSeconds * 1000, 1000));
        m->manifestIndex = index;
        const struct {
            int32_t type;
            const char* title;
            const char* mime;
            std::string id;
        } tracks[] = {{1, "vendor_v1", "video/x-qvrx-mp4", "v"},
                      {0, "vendor_audio", "audio/mp4", audioId},
                      {0, "vendor_audio", "audio/mp4", secondAudioId}};
        for (const auto& t : tracks) {
            if (t.id.empty()) continue;
            auto track = std::make_shared<ManifestTrack>(m);
            track->type = t.type;
            track->trackId = t.id;
            auto stream = std::make_shared<ManifestStream>(track);
            stream->mimeType.parse(t.mime);
            stream->nominalBitrate = 150;
            stream->streamKey = std::string(t.title) + "#" + t.id + "@" + std::to_string(index);
            auto u = std::make_shared<ManifestUrl>();
            u->url = net::AseUrl(url(t.title));
            stream->urls.push_back(u);
            track->streams.push_back(stream);
            m->tracks.push_back(track);
            heuristic->locationSelector->serve(stream->streamKey, url(t.title));
        }
        return m;
    }

    void create(bool manifestSwitching = false) {
        ASSERT_EQ(0, MediaPresentation::create(std::weak_ptr<MediaPresentation::Owner>(), manifest, sink,
                                               pool, heuristic, config, reporter, manifestSwitching, store,
                                               presentation));
    }
    // Starts the download thread with the tracks, then opens them: a request
    // for a track the download thread does not serve yet would be dropped.
    void openAndRun(bool manifestSwitching = false, const std::vector<uint32_t>& tracks = {kVideo, kAudio}) {
        if (!presentation) create(manifestSwitching);
        ASSERT_EQ(0, HttpRequestManager::create(presentation, heuristic->locationSelector, config, nullptr,
                                                heuristic->connections, manager));
        net::HttpHeaderMap headers;
        headers["X-Device"] = "tv-test 1.0";
        manager->setRequestHeaders(headers);
        ASSERT_EQ(0, manager->start());
        for (uint32_t track : tracks) ASSERT_EQ(0, manager->addTrack(manifest->tracks[track]->type, track));
        ASSERT_EQ(0, presentation->open(tracks, manifestSwitching));
    }
    bool waitState(MediaPresentation::State state) {
        return waitFor([&] { return presentation->getState() == state; });
    }
    void stopDownloads() {
        if (manager) manager->stop();
        manager.reset();
    }
    // Each track: the header once, before its first block; then every
    // fragment equal to the file's slice, in order, none missing or twice.
    struct TrackTitle {
        int32_t track;
        const char* title;
    };
    void expectWholeTitle(const std::vector<TrackTitle>& cases = {{kVideo, "vendor_v1"},
                                                                  {kAudio, "vendor_audio"}}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.title);
            const std::string file = title(c.title);
            std::lock_guard<std::mutex> guard(sink->lock);
            int headers = 0;
            for (const auto& h : sink->headers)
                if (h.track == c.track && h.manifest == 0) {
                    ++headers;
                    EXPECT_EQ(test::topBox(file, "moov"), h.bytes);
                }
            EXPECT_EQ(1, headers);
            const auto header =
                std::find(sink->order.begin(), sink->order.end(), "header " + std::to_string(c.track));
            const auto block =
                std::find(sink->order.begin(), sink->order.end(), "block " + std::to_string(c.track));
            EXPECT_TRUE(header < block);
        }
        for (const auto& c : cases) {
            SCOPED_TRACE(c.title);
            const std::vector<std::string> slices = test::fragmentSlices(title(c.title), 1);
            const std::vector<std::string> got = sink->trackFragments(c.track);
            ASSERT_EQ(slices.size(), got.size());
            for (size_t i = 0; i < slices.size(); ++i)
                EXPECT_TRUE(slices[i] == got[i]) << "fragment " << i << " differs";
        }
    }

    static TempDir* s_titles;
    static PeerProcess* s_nginx;
    std::unique_ptr<PeerProcess> ownServer;
    static std::string s_log;

    TempDir storeFolder;
    std::shared_ptr<MapConfig> config = std::make_shared<MapConfig>();
    std::shared_ptr<FilePersistentStore> store;
    std::shared_ptr<TestHeuristic> heuristic = std::make_shared<TestHeuristic>();
    std::shared_ptr<PlayingSink> sink = std::make_shared<PlayingSink>();
    std::shared_ptr<LimitedPool> pool = std::make_shared<LimitedPool>();
    std::shared_ptr<LockedReporter> reporter = std::make_shared<LockedReporter>();
    std::shared_ptr<Manifest> manifest;
    std::shared_ptr<MediaPresentation> presentation;
    std::shared_ptr<HttpRequestManager> manager;
};

TempDir* MediaPresentationTest::s_titles = nullptr;
PeerProcess* MediaPresentationTest::s_nginx = nullptr;
std::string MediaPresentationTest::s_log;

// Location selection learns from the activity whether the device plays and
// whether playback ran before this buffering.
TEST(MediaPresentationStates, ActivityAsSelectorPlaybackState) {
    const struct {
        int32_t activity;
        bool devicePlays, playbackRan;
        int32_t expected;
    } cases[] = {
        {IMediaConsumer::IDLE, false, false, PLAYBACK_STOPPED},
        {IMediaConsumer::IDLE, true, true, PLAYBACK_STOPPED},
        {IMediaConsumer::BUFFERING, false, false, PLAYBACK_BUFFERING},
        {IMediaConsumer::BUFFERING, false, true, PLAYBACK_REBUFFERING},
        {IMediaConsumer::BUFFERED_WAIT, false, false, PLAYBACK_BUFFERING},
        {IMediaConsumer::BUFFERED_WAIT, false, true, PLAYBACK_REBUFFERING},
        {IMediaConsumer::BUFFERED_WAIT, true, true, PLAYBACK_PLAYING},
        {IMediaConsumer::PLAYING, true, true, PLAYBACK_PLAYING},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected,
                  MediaPresentation::selectorPlaybackState(c.activity, c.devicePlays, c.playbackRan))
            << c.activity << " " << c.devicePlays << " " << c.playbackRan;
}

TEST_F(MediaPresentationTest, TunablesAndBufferLevels) {
    const struct {
        std::map<std::string, std::string> values;
        uint32_t audioTarget, fullCheckBytes;
    } parameters[] = {
        {{}, 262144, 524288},
        {{{"audioBufferTargetAvailableSize", "4096"}}, 262144, 524288},
        {{{"audioBufferTargetAvailableSize", "2000000"}}, 262144, 524288},
        {{{"audioBufferTargetAvailableSize", "100000"}}, 100000, 524288},
        {{{"socketReceiveBufferSize", "65536"}}, 262144, 524288},
        {{{"socketReceiveBufferSize", "400000"}}, 262144, 800000},
    };
    for (const auto& c : parameters) {
        config->values = c.values;
        create();
        EXPECT_EQ(c.audioTarget, presentation->getAudioTargetAvailableSize());
        EXPECT_EQ(c.fullCheckBytes, presentation->getFullCheckBytes());
        EXPECT_EQ(240000u, presentation->getTargetBufferLevel());
    }
    // Without "pipelineEnabled" the player hears at once that pipelining is off.
    EXPECT_EQ(parameters[0].values.size(), 0u);
    EXPECT_GE(reporter->count("pipelineDisabled"), 1u);

    config->values.clear();
    const struct {
        bool pause;
        uint32_t level, resume;
        uint32_t target, resumeLevel;
        bool paused;
    } levels[] = {
        {true, 10000, 20000, 15000, 20000, false},  {true, 10000, 12000, 15000, 15000, false},
        {true, 300000, 20000, 240000, 20000, true}, {false, 300000, 20000, 240000, 20000, false},
        {true, 0, 0, 240000, 30000, false},
    };
    for (const auto& c : levels) {
        create();
        presentation->setBufferLevels(c.pause, c.level, c.resume);
        EXPECT_EQ(c.target, presentation->getTargetBufferLevel());
        EXPECT_EQ(c.resumeLevel, presentation->getResumeBufferLevel());
        EXPECT_EQ(c.paused, presentation->isPauseEnabled());
    }
}

// Operations in the wrong state answer -5 and change nothing; failures
// while idle reach nobody.
TEST_F(MediaPresentationTest, WrongStatesAndIdleFailures) {
    create();
    EXPECT_EQ(-5, presentation->start(TimeValue::ZERO));
    EXPECT_EQ(-5, presentation->startPresentation());
    EXPECT_EQ(-5, presentation->stop());
    EXPECT_FALSE(presentation->tick());
    std::shared_ptr<IMediaRequest> request;
    EXPECT_EQ(-12, presentation->nextRequest(request));
    presentation->reportNetworkFailure(-60, "idle");
    EXPECT_FALSE(presentation->hasFailed());
    EXPECT_EQ(0u, reporter->count("streamingFailure"));
    EXPECT_TRUE(presentation->mayDownload(1));

    ASSERT_EQ(0, presentation->open({kVideo, kAudio}, false));
    EXPECT_EQ(MediaPresentation::OPENING, presentation->getState());
    EXPECT_EQ(-5, presentation->open({kVideo, kAudio}, false));
    EXPECT_EQ(0, heuristic->locationSelector->immediateSelection);
    // Only the first failure of a session is reported.
    presentation->reportNetworkFailure(-60, "first");
    presentation->reportStreamingFailure(-61, 404, "second");
    const auto failures = reporter->take("streamingFailure");
    ASSERT_EQ(1u, failures.size());
    EXPECT_EQ(-60, failures[0]["code"].integer());
    EXPECT_EQ(200, failures[0]["value"].integer());
    EXPECT_FALSE(presentation->tick());
    EXPECT_EQ(-5, presentation->nextRequest(request));
    EXPECT_EQ(0, presentation->stop());
    EXPECT_FALSE(presentation->hasFailed());
    EXPECT_EQ(PLAYBACK_STOPPED, heuristic->locationSelector->playbackState);
}

// A stream whose duration cannot reach the start position: reported with
// both numbers in ms, not recorded; a start beyond a recorded stream fails
// with -201 and the presentation refuses work until stop.
TEST_F(MediaPresentationTest, StreamsTooShortForTheStart) {
    create();
    ASSERT_EQ(0, presentation->open({kVideo, kAudio}, false));
    presentation->checkStreamDuration("a", 1800000);
    presentation->checkStreamDuration("b", 1795000);
    EXPECT_EQ(0u, reporter->count("streamingFailure"));
    ASSERT_EQ(0, presentation->stop());
    ASSERT_EQ(-201, presentation->start(TimeValue(1820000, 1000)));
    EXPECT_TRUE(presentation->hasFailed());
    EXPECT_EQ(MediaPresentation::STARTING, presentation->getState());
    EXPECT_FALSE(presentation->tick());
    ASSERT_EQ(0, presentation->stop());
    ASSERT_EQ(0, presentation->start(TimeValue(1750000, 1000)));
    presentation->tick();  // takes the start position
    presentation->checkStreamDuration("c", 1700000);
    const auto failures = reporter->take("streamingFailure");
    ASSERT_EQ(1u, failures.size());
    EXPECT_EQ(-201, failures[0]["code"].integer());
    EXPECT_EQ("stream with key: c, duration: 1700000 ms too short, seek time: 1750000 ms",
              failures[0]["text"].string());
}

// The whole title through the real download thread: headers while
// opening, buffering until the selector and location selection agree,
// playback, and every fragment of both tracks at the sink in order.
TEST_F(MediaPresentationTest, WholeTitleHeaderFirstEveryFragmentInOrder) {
    test::ScopedRecordingSink log;
    // Given before open, the ranges apply at the first step after it; "no
    // upper limit" keeps the stream.
    create();
    presentation->setBitrateRanges(
        {std::make_shared<BitrateRange>(0, BitrateRange::noUpperLimit, ContentProfile(0))});
    // The selector's figure per hour, scaled to the rest of the title in 64 bits.
    heuristic->streamSelector->rebuffers = 4000000000u;
    openAndRun();
    ASSERT_TRUE(waitState(MediaPresentation::STOPPED));
    EXPECT_EQ(1u, reporter->count("headersReady"));
    heuristic->locationSelector->selectionReported = true;
    // The selector wants more first: buffering progress is reported.
    heuristic->streamSelector->verdict = 0;
    heuristic->streamSelector->required = 2000;
    ASSERT_EQ(0, presentation->start(TimeValue::ZERO));
    ASSERT_TRUE(waitFor([&] { return reporter->count("bufferingProgress") > 0; }));
    EXPECT_EQ(MediaPresentation::STREAMING, presentation->getState());
    heuristic->streamSelector->verdict = 1;
    ASSERT_TRUE(waitState(MediaPresentation::BUFFERED));
    EXPECT_EQ(IMediaConsumer::BUFFERED_WAIT, presentation->getActivity());
    EXPECT_EQ(0.0, heuristic->streamSelector->lastRate.load());
    EXPECT_TRUE(waitFor([&] { return heuristic->locationSelector->playbackState == PLAYBACK_BUFFERING; }));

    ASSERT_EQ(0, presentation->startPresentation());
    EXPECT_EQ(IMediaConsumer::PLAYING, presentation->getActivity());
    // The selector's reset happens on the download thread, at the next step.
    EXPECT_TRUE(waitFor([&] { return heuristic->streamSelector->resets >= 1; }));
    EXPECT_TRUE(waitFor([&] { return heuristic->locationSelector->playbackState == PLAYBACK_PLAYING; }));
    EXPECT_TRUE(waitFor([&] { return sink->endCount() == 2; }));
    // End of media completes buffering once more.
    EXPECT_TRUE(waitState(MediaPresentation::BUFFERED));
    EXPECT_EQ(1.0, heuristic->streamSelector->lastRate.load());
    stopDownloads();
    expectWholeTitle();
    EXPECT_EQ(0u, reporter->count("streamingFailure"));
    EXPECT_GE(reporter->count("videoBitrateSelectionCompleted"), 1u);
    EXPECT_EQ(std::string::npos, log->lines().find("invalid bitrate ranges")) << log->lines();
    EXPECT_GE(presentation->getSelectorValue(), 4000000000ull * 11000 / 3600000);
    EXPECT_LE(presentation->getSelectorValue(), 4000000000ull * 13000 / 3600000);
    const auto complete = reporter->take("bufferingComplete");
    ASSERT_EQ(2u, complete.size());
    EXPECT_EQ(1234, complete[0]["initialBufferingMs"].integer());
    // Every media request carried its range.
    for (const char* path : {"/vendor_v1.mp4", "/vendor_audio.mp4"})
        for (const std::string& range : loggedRanges(s_log, path))
            EXPECT_EQ(0u, range.find("bytes=")) << path;
}

// A pool that runs dry latches the buffer full and completes buffering;
// the latch holds until enough blocks are free again, and not a byte is lost.
TEST_F(MediaPresentationTest, SmallPoolLatchesTheBufferFull) {
    config->values["mediaBufferTargetAvailableSize"] = std::to_string(64 * 4096);
    config->values["audioBufferTargetAvailableSize"] = std::to_string(16 * 4096);
    pool->available = 40;
    openAndRun();
    ASSERT_TRUE(waitState(MediaPresentation::STOPPED));
    ASSERT_EQ(0, presentation->start(TimeValue::ZERO));
    ASSERT_TRUE(waitFor([&] { return pool->refused > 0; }));
    ASSERT_TRUE(waitFor([&] { return presentation->isBufferFull(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(presentation->isBufferFull());
    // Room for a few blocks is not yet room enough.
    pool->available += 8;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(presentation->isBufferFull());
    pool->available += 1 << 20;
    ASSERT_TRUE(waitFor([&] { return !presentation->isBufferFull(); }));
    if (presentation->getState() == MediaPresentation::BUFFERED) presentation->startPresentation();
    ASSERT_TRUE(waitFor([&] { return sink->endCount() == 2; }));
    stopDownloads();
    expectWholeTitle();
}

// With the pause in force, downloads stop once both tracks hold the target
// and resume when playback brings either below the resume level.
TEST_F(MediaPresentationTest, DownloadsPauseAtTheTargetAndResume) {
    openAndRun();
    presentation->setBufferLevels(true, 3000, 2000);
    ASSERT_TRUE(presentation->isPauseEnabled());
    ASSERT_TRUE(waitState(MediaPresentation::STOPPED));
    heuristic->locationSelector->selectionReported = true;
    ASSERT_EQ(0, presentation->start(TimeValue::ZERO));
    ASSERT_TRUE(waitFor([&] { return presentation->areDownloadsPaused(); }));
    const size_t blocksAtPause = [&] {
        std::lock_guard<std::mutex> guard(sink->lock);
        return sink->blocks.size();
    }();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(presentation->areDownloadsPaused());
    {
        std::lock_guard<std::mutex> guard(sink->lock);
        EXPECT_LE(sink->blocks.size(), blocksAtPause + 64) << "paused downloads go on";
    }
    if (presentation->getState() == MediaPresentation::BUFFERED) presentation->startPresentation();
    // Playback moves on: the levels drop below the resume level.
    for (uint64_t ms = 1000; sink->endCount() < 2 && ms <= kTitleSeconds * 1000; ms += 500) {
        sink->positionMs = ms;
        waitFor([&] { return sink->endCount() == 2; }, 400);
    }
    ASSERT_TRUE(waitFor([&] { return sink->endCount() == 2; }));
    stopDownloads();
    expectWholeTitle();
}

// A switch asked for while the download pause is in force waits for the
// next pause check.
TEST_F(MediaPresentationTest, ASwitchWaitsForThePauseCheck) {
    const struct {
        bool pause;
        uint32_t afterSwitch, afterCheck;
    } cases[] = {{false, 1, 1}, {true, 0, 1}};
    for (const auto& c : cases) {
        create();
        ASSERT_EQ(0, presentation->open({kVideo, kAudio}, false));
        presentation->setBufferLevels(c.pause, 3000, 2000);
        presentation->switchTracks({kVideo, kAudio});
        EXPECT_EQ(c.afterSwitch, presentation->getTrackSwitchState());
        presentation->checkDownloadPause();
        EXPECT_EQ(c.afterCheck, presentation->getTrackSwitchState());
    }
}

// An audio switch while playing: the queued audio is flushed, the new
// audio track is refilled from just before the video position (requests
// forced to audio), and the switch completes after its fragments arrive.
TEST_F(MediaPresentationTest, AudioSwitchWhilePlaying) {
    const int kOtherAudio = 2;
    manifest = makeManifest(0, "en", "fr");
    openAndRun();
    ASSERT_TRUE(waitState(MediaPresentation::STOPPED));
    heuristic->locationSelector->selectionReported = true;
    ASSERT_EQ(0, presentation->start(TimeValue::ZERO));
    ASSERT_TRUE(waitState(MediaPresentation::BUFFERED));
    ASSERT_EQ(0, presentation->startPresentation());

    // The player's order: hold requests, move the audio downloader, switch.
    presentation->holdRequests();
    ASSERT_EQ(0, manager->removeTrack(kAudio));
    ASSERT_EQ(0, manager->addTrack(0, kOtherAudio));
    const int forcedBefore = heuristic->streamSelector->forcedSelections;
    ASSERT_EQ(0, presentation->switchTracks({kVideo, kOtherAudio}));
    ASSERT_TRUE(waitFor([&] { return reporter->count("audioTrackChangeCompleted") == 1; }));
    EXPECT_EQ(3u, presentation->getTrackSwitchState());
    // Video and the new audio reach their ends; the old audio stopped short.
    ASSERT_TRUE(waitFor([&] { return sink->endCount() == 2; }));
    stopDownloads();

    const std::vector<std::string> names = reporter->callNames();
    const auto started = std::find(names.begin(), names.end(), "trackSwitchNotice");
    const auto completed = std::find(names.begin(), names.end(), "audioTrackChangeCompleted");
    EXPECT_TRUE(started < completed);
    EXPECT_EQ(std::vector<int32_t>{0}, sink->flushes);
    EXPECT_GT(heuristic->streamSelector->forcedSelections, forcedBefore);
    EXPECT_EQ(0u, reporter->count("streamingFailure"));
    expectWholeTitle({{kVideo, "vendor_v1"}, {kOtherAudio, "vendor_audio"}});
    const std::vector<std::string> slices = test::fragmentSlices(title("vendor_audio"), 1);
    const std::vector<std::string> old = sink->trackFragments(kAudio);
    ASSERT_LE(old.size(), slices.size());
    for (size_t i = 0; i < old.size(); ++i) EXPECT_TRUE(slices[i] == old[i]) << "old audio fragment " << i;
}

struct RecordingOwner : MediaPresentation::Owner {
    void setCurrentManifest(uint32_t index) override { current = int32_t(index); }
    std::atomic<int32_t> current{-1};
};

// A provisional first manifest is replaced once the start lies within the
// guard of its end: the tracks move to the matching tracks of the next
// manifest, or the session fails once when the next one has none.
TEST_F(MediaPresentationTest, ProvisionalManifestIsReplaced) {
    const struct {
        const char* audioId;
        bool switched;
    } cases[] = {{"en", true}, {"de", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.audioId);
        reporter = std::make_shared<LockedReporter>();
        sink = std::make_shared<PlayingSink>();
        auto owner = std::make_shared<RecordingOwner>();
        manifest = makeManifest(0);
        manifest->isFinal = false;
        ASSERT_EQ(0, MediaPresentation::create(owner, manifest, sink, pool, heuristic, config, reporter, true,
                                               store, presentation));
        auto next = makeManifest(1, c.audioId);
        next->isReplacement = true;
        ASSERT_EQ(0, presentation->addManifest(next));
        openAndRun(true);
        EXPECT_EQ(1, heuristic->locationSelector->immediateSelection);
        ASSERT_TRUE(waitState(MediaPresentation::STOPPED));
        heuristic->locationSelector->selectionReported = true;
        // 1 s + the 30 s guard reaches past the 12 s manifest.
        ASSERT_EQ(0, presentation->start(TimeValue(1000, 1000)));
        if (c.switched) {
            ASSERT_TRUE(waitFor([&] { return owner->current == 1; }));
            ASSERT_TRUE(waitState(MediaPresentation::BUFFERED));
            presentation->startPresentation();
            ASSERT_TRUE(waitFor([&] { return sink->endCount() == 2; }));
        } else {
            ASSERT_TRUE(waitFor([&] { return presentation->hasFailed(); }));
        }
        stopDownloads();
        EXPECT_TRUE(presentation->isSwitchNow());
        EXPECT_EQ(1u, presentation->getManifestCount());
        const auto failures = reporter->take("streamingFailure");
        if (c.switched) {
            const auto selected = reporter->take("manifestSelected");
            ASSERT_EQ(1u, selected.size());
            EXPECT_EQ(1, selected[0]["manifest"].integer());
            EXPECT_EQ(0u, failures.size());
            EXPECT_GE(reporter->count("videoBitrateSelectionCompleted"), 1u);
        } else {
            EXPECT_EQ(-1, owner->current);
            ASSERT_EQ(1u, failures.size());
            EXPECT_EQ(-3, failures[0]["code"].integer());
            EXPECT_EQ("manifest switch failure", failures[0]["text"].string());
        }
        presentation->close();
        presentation.reset();
    }
}

// A provisional first manifest started at 0 ends no track by itself; once
// the authorised (final) manifest is queued the title ends, also when that
// comes only after the last fragments went out.
TEST_F(MediaPresentationTest, AProvisionalTitleEndsOnceTheFinalManifestIsQueued) {
    for (bool late : {false, true}) {
        SCOPED_TRACE(late ? "final manifest after the last fragments" : "final manifest before the start");
        reporter = std::make_shared<LockedReporter>();
        sink = std::make_shared<PlayingSink>();
        manifest = makeManifest(0);
        manifest->isFinal = false;
        auto next = makeManifest(1);
        next->isFinal = next->isReplacement = true;
        create(true);
        if (!late) {
            ASSERT_EQ(0, presentation->addManifest(next));
        }
        openAndRun(true);
        ASSERT_TRUE(waitState(MediaPresentation::STOPPED));
        heuristic->locationSelector->selectionReported = true;
        ASSERT_EQ(0, presentation->start(TimeValue::ZERO));
        ASSERT_TRUE(waitState(MediaPresentation::BUFFERED));
        ASSERT_EQ(0, presentation->startPresentation());
        if (late) {
            const size_t videoFragments = test::fragmentSlices(title("vendor_v1"), 1).size();
            const size_t audioFragments = test::fragmentSlices(title("vendor_audio"), 1).size();
            ASSERT_TRUE(waitFor([&] {
                return sink->trackFragments(kVideo).size() == videoFragments &&
                       sink->trackFragments(kAudio).size() == audioFragments;
            }));
            EXPECT_EQ(0u, sink->endCount());
            ASSERT_EQ(0, presentation->addManifest(next));
        }
        ASSERT_TRUE(waitFor([&] { return sink->endCount() == 2; }));
        stopDownloads();
        expectWholeTitle();
        EXPECT_EQ(0u, reporter->count("streamingFailure"));
        presentation->close();
        presentation.reset();
    }
}

// Once enough is buffered, the video header of a queued replacement
// manifest is fetched ahead of the switch, once; the current title plays on.
TEST_F(MediaPresentationTest, NextManifestHeaderIsFetchedAhead) {
    create();
    auto next = makeManifest(1);
    next->isReplacement = true;
    ASSERT_EQ(0, presentation->addManifest(next));
    openAndRun();
    ASSERT_TRUE(waitState(MediaPresentation::STOPPED));
    heuristic->locationSelector->selectionReported = true;
    ASSERT_EQ(0, presentation->start(TimeValue::ZERO));
    ASSERT_TRUE(waitState(MediaPresentation::BUFFERED));
    ASSERT_EQ(0, presentation->startPresentation());
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> guard(sink->lock);
        return sink->headers.size() == 3 && sink->ends.size() == 2;
    }));
    stopDownloads();
    expectWholeTitle();
    std::lock_guard<std::mutex> guard(sink->lock);
    const auto& ahead = sink->headers.back();
    EXPECT_EQ(1, ahead.manifest);
    EXPECT_EQ(kVideo, ahead.track);
    EXPECT_TRUE(test::topBox(title("vendor_v1"), "moov") == ahead.bytes);
    for (const auto& block : sink->blocks) EXPECT_EQ(0, block.manifest);
}

// A selector that never has enough: buffering still completes once the
// time limit passed with more than the minimum of audio, and not before.
TEST_F(MediaPresentationTest, BufferingEndsAtTheTimeLimit) {
    // A server slow enough that the whole title takes longer than the limit
    // (else its end ends the buffering first).
    ownServer = std::make_unique<PeerProcess>();
    ASSERT_TRUE(ownServer->startPython(
        quorvex::test::sourcePath("tests/peers/nginx_peer.py"),
        {"--size", "0", "--limit-rate", "20k", "--serve", s_titles->path() + "/vendor_v1.mp4", "--serve",
         s_titles->path() + "/vendor_audio.mp4"}));
    manifest = makeManifest(0);
    config->values["prebufferTimeLimit"] = "1500";
    config->values["minPrebufSize"] = "2000";
    heuristic->streamSelector->verdict = 0;
    heuristic->streamSelector->required = 100000;
    openAndRun();
    ASSERT_TRUE(waitState(MediaPresentation::STOPPED));
    heuristic->locationSelector->selectionReported = true;
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(0, presentation->start(TimeValue::ZERO));
    ASSERT_TRUE(waitState(MediaPresentation::BUFFERED));
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1500));
    stopDownloads();
    EXPECT_EQ(1u, reporter->count("bufferingComplete"));
    EXPECT_GT(presentation->getTrackBufferLevel(0), 2000u);
}

}  // namespace
}  // namespace ase
}  // namespace quorvex
