// The download thread against nginx and the hostile peer: tracks, commands,
// location binding, the connection configuration's timer and pipelining.
#include "HttpRequestManager.h"

// First: it names the support namespace before the download helpers add one
// of the same name inside the engine's.
#include "LocationSelectionFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "ConnectionConfiguration.h"
#include "DownloadPeers.h"
#include "FilePersistentStore.h"
#include "LogRecorder.h"
#include "MapConfig.h"
#include "PipeliningDecision.h"
#include "RecordingStreamingReporter.h"
#include "RequestManagerFixture.h"
#include "TempDir.h"
#include "TrackNeighbours.h"
#include "WaitFor.h"

namespace quorvex {
namespace ase {
namespace {

using net::MicroTime;
using test::ScriptedConsumer;

const int64_t kFileBytes = 4 << 20;

// Runs a command's body and the location step on the test's thread, with
// no loop and no HTTP client: the queueing and binding rules alone.
class LoopFreeManager : public HttpRequestManager {
public:
    using HttpRequestManager::downloader;
    using HttpRequestManager::HttpRequestManager;
    using HttpRequestManager::locationStep;
    using HttpRequestManager::record;
    using HttpRequestManager::runCommand;
};

// The requests of the nginx access log, as (pipelined, range) pairs.
std::vector<std::pair<bool, std::string>> nginxRequests(const std::string& log) {
    std::ifstream in(log);
    std::vector<std::pair<bool, std::string>> requests;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string connection, count, pipe;
        fields >> connection >> count >> pipe;
        const size_t quote = line.find('"');
        requests.emplace_back(pipe == "p", quote == std::string::npos ? "" : line.substr(quote));
    }
    return requests;
}

class HttpRequestManagerTest : public test::DownloadPeersTest<kFileBytes> {
protected:
    void SetUp() override {
        config = std::make_shared<MapConfig>();
        consumer = std::make_shared<ScriptedConsumer>();
        selector = std::make_shared<TestLocationSelector>();
        selector->serve(nginxUrl("/media.bin"));
    }

    std::shared_ptr<HttpRequestManager> started(
        const std::shared_ptr<IConnectionConfiguration>& connections) {
        std::shared_ptr<HttpRequestManager> manager;
        EXPECT_EQ(HttpRequestManager::create(consumer, selector, config, nullptr, connections, manager), 0);
        net::HttpHeaderMap headers;
        headers["X-Device"] = "tv-test 1.0";
        manager->setRequestHeaders(headers);
        EXPECT_EQ(manager->start(), 0);
        return manager;
    }
    std::shared_ptr<IConnectionConfiguration> simpleConnections() {
        return std::make_shared<SimpleConnectionConfiguration>(config, nullptr, nullptr);
    }
    void expectByteExact(const std::function<std::string(int64_t, int64_t)>& source = mediaSlice) {
        for (const auto& request : consumer->all) {
            const ByteRange range = request->getByteRange();
            EXPECT_TRUE(request->storedBytes() == source(range.first, range.last - range.first + 1))
                << "fragment at " << range.first;
            for (const auto& block : request->provided) EXPECT_EQ(block.second, 1) << range.first;
        }
    }

    // Notes each change of the kind of track 1's downloader, on the
    // download thread at every step of the presentation.
    void recordKinds(LoopFreeManager& manager, std::vector<int32_t>& kinds) {
        consumer->onTick = [&manager, &kinds] {
            const auto current = manager.downloader(1);
            if (current && (kinds.empty() || kinds.back() != current->getKind()))
                kinds.push_back(current->getKind());
        };
    }

    std::shared_ptr<MapConfig> config;
    std::shared_ptr<ScriptedConsumer> consumer;
    std::shared_ptr<TestLocationSelector> selector;
};

// The three downloaders, as the settings choose them for the video track.
struct DownloaderCase {
    const char* name;
    std::map<std::string, std::string> values;
};
const DownloaderCase kDownloaderCases[] = {
    {"one connection per track", {}},
    {"pipelined video", {{"pipelineEnabled", "true"}, {"maxParallelConnections", "3"}}},
    {"multi-location video",
     {{"pipelineEnabled", "true"}, {"maxParallelConnections", "3"}, {"multiCdnDownloader", "true"}}},
};

// Requests of the audio and video tracks come out of the presentation
// interleaved; each track's downloader gets its own, whatever track asked.
TEST_F(HttpRequestManagerTest, EveryFragmentOfTwoTracksArrivesOnce) {
    for (const DownloaderCase& c : kDownloaderCases) {
        SCOPED_TRACE(c.name);
        SetUp();
        config->values = c.values;
        auto manager = started(simpleConnections());
        ASSERT_EQ(manager->addTrack(MEDIA_AUDIO, 0), 0);
        ASSERT_EQ(manager->addTrack(MEDIA_VIDEO, 1), 0);
        consumer->addFragments({0, 1, 1}, "s", 150000, 18);
        EXPECT_TRUE(consumer->waitAllComplete());
        EXPECT_EQ(manager->stop(), 0);
        expectByteExact();
    }
    const auto requests = nginxRequests(s_log);
    ASSERT_FALSE(requests.empty());
}

// A request that the last one's data made possible is asked for in the
// pass that delivered the data, not after the downloader's poll interval
// (100 ms), and while buffering the pass does not pause either: each
// downloader fetches a run of small fragments, each handed out once the one
// before has arrived, and fewer passes end in the pause than there are
// fragments (a fast machine meets the budget of passes now and then; one
// pause a pass would be at least one a fragment). While playing, every pass
// keeps its 30 ms pause: the thread's CPU budget. Counted, not timed: a
// loaded machine stretches every round trip.
TEST_F(HttpRequestManagerTest, TheNextRequestLeavesInThePassThatEndedTheLastOne) {
    struct Case {
        const char* name;
        int32_t activity;
        uint32_t count;
        bool pausesEachFragment;
    };
    const Case activities[] = {
        {"buffering", IMediaConsumer::BUFFERING, 16, false},
        {"playing", IMediaConsumer::PLAYING, 4, true},
    };
    for (const Case& a : activities) {
        for (const DownloaderCase& c : kDownloaderCases) {
            SCOPED_TRACE(std::string(a.name) + ", " + c.name);
            SetUp();
            config->values = c.values;
            consumer->activity = a.activity;
            consumer->oneAtATime = true;
            consumer->addFragments({1}, "s", 4096, a.count);
            auto manager = started(simpleConnections());
            const uint32_t pausesBefore = manager->passPauses();
            ASSERT_EQ(manager->addTrack(MEDIA_VIDEO, 1), 0);
            EXPECT_TRUE(consumer->waitAllComplete());
            const uint32_t pauses = manager->passPauses() - pausesBefore;
            EXPECT_EQ(manager->stop(), 0);
            expectByteExact();
            if (a.pausesEachFragment)
                EXPECT_GE(pauses, a.count);
            else
                EXPECT_LT(pauses, a.count);
        }
    }
}

// Requests that come only once the presentation starts: the downloaders,
// which found nothing before, ask at once when told, not at their poll
// interval (5 s here).
TEST_F(HttpRequestManagerTest, ADownloaderAsksAtOnceWhenThePresentationStarts) {
    for (const DownloaderCase& c : kDownloaderCases) {
        SCOPED_TRACE(c.name);
        SetUp();
        config->values = c.values;
        config->values["urlRequestGetInterval"] = "5000";
        auto manager = started(simpleConnections());
        ASSERT_EQ(manager->addTrack(MEDIA_VIDEO, 1), 0);
        // Its first ask found nothing: it polls again in 5 s.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        consumer->addFragments({1}, "s", 4096, 1);
        const auto asked = std::chrono::steady_clock::now();
        manager->askDownloadersNow();
        EXPECT_TRUE(consumer->waitAllComplete(10000));
        EXPECT_LT(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked)
                .count(),
            2000);
        EXPECT_EQ(manager->stop(), 0);
        expectByteExact();
    }
}

// The first command is not answered in time: it fails with -13 and is
// withdrawn, so it never runs once the thread is free again.
TEST_F(HttpRequestManagerTest, ATimedOutCommandNeverRunsLater) {
    quorvex::test::ScopedRecordingSink log;
    auto manager = started(simpleConnections());
    ASSERT_EQ(manager->addTrack(MEDIA_VIDEO, 1), 0);
    consumer->stallNextTickMs = 3600;
    ASSERT_TRUE(quorvex::test::waitFor([&] { return consumer->stallsBegun != 0; })) << "no stall began";
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(manager->addTrack(MEDIA_AUDIO, 5), -13);
    EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(2900));
    EXPECT_TRUE(log->waitForText("TimedOut in HttpRequestManager::addTrack", 1, 1000));
    // Once free, the thread finds no command to run: track 5 was never added.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_EQ(manager->removeTrack(5), -3);
    EXPECT_EQ(manager->addTrack(MEDIA_AUDIO, 5), 0);
    EXPECT_EQ(manager->removeTrack(5), 0);
    EXPECT_EQ(manager->removeTrack(5), -3);
    EXPECT_EQ(manager->pauseTrack(5), -3);
    EXPECT_EQ(manager->stop(), 0);
}

// Commands from player threads while both tracks download: the video
// downloader is paused and resumed (also by the posted resume of a finished
// track switch), audio is removed and added again; no byte is lost.
TEST_F(HttpRequestManagerTest, CommandsFromOtherThreadsDuringDownloads) {
    config->values["pipelineEnabled"] = "true";
    auto manager = started(simpleConnections());
    ASSERT_EQ(manager->addTrack(MEDIA_VIDEO, 1), 0);
    ASSERT_EQ(manager->addTrack(MEDIA_AUDIO, 0), 0);
    consumer->addFragments({1}, "v", 100000, 30);
    std::thread player([&] {
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(manager->pauseTrack(1), 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
            if (i % 2 == 0) {
                EXPECT_EQ(manager->resumeTrack(1), 0);
            } else {
                EXPECT_EQ(manager->notifyTrackDownloader(1), 0);
            }
            EXPECT_EQ(manager->removeTrack(0), 0);
            EXPECT_EQ(manager->addTrack(MEDIA_AUDIO, 0), 0);
        }
    });
    player.join();
    EXPECT_TRUE(consumer->waitAllComplete());
    EXPECT_EQ(manager->stop(), 0);
    expectByteExact();
}

// Adding a track again replaces its downloader mid-transfer: the old one
// hands its unfinished work back first, so every fragment still completes.
TEST_F(HttpRequestManagerTest, ReAddingATrackHandsItsWorkToTheNewDownloader) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> values;
    };
    const Case cases[] = {
        {"one connection", {}},
        {"pipelined", {{"pipelineEnabled", "true"}, {"maxParallelConnections", "3"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        config->values = c.values;
        auto manager = started(simpleConnections());
        ASSERT_EQ(manager->addTrack(MEDIA_VIDEO, 1), 0);
        consumer->addFragments({1}, "v", 100000, 36);
        {
            std::unique_lock<std::mutex> guard(consumer->lock);
            consumer->arrived.wait(guard, [&] { return consumer->all.front()->received > 0; });
        }
        ASSERT_EQ(manager->addTrack(MEDIA_VIDEO, 1), 0);
        EXPECT_TRUE(consumer->waitAllComplete(20000));
        EXPECT_EQ(manager->stop(), 0);
        expectByteExact();
    }
}

// On the download thread (where the player answers a finished track
// switch) the resume runs at once; from other threads it is posted.
TEST_F(HttpRequestManagerTest, TheTrackSwitchResumeRunsWhereItIsCalled) {
    auto manager = std::make_shared<LoopFreeManager>(consumer, selector, config, nullptr, nullptr);
    std::atomic<bool> done{false};
    int direct = 1, unknown = 1;
    bool resumedAtOnce = false;
    consumer->onTick = [&] {
        const auto video = manager->downloader(1);
        if (done || !video || !video->isPaused()) return;
        direct = manager->notifyTrackDownloader(1);
        resumedAtOnce = !video->isPaused();
        unknown = manager->notifyTrackDownloader(7);
        done = true;
    };
    ASSERT_EQ(manager->start(), 0);
    ASSERT_EQ(manager->addTrack(MEDIA_AUDIO, 0), 0);
    ASSERT_EQ(manager->addTrack(MEDIA_VIDEO, 1), 0);
    ASSERT_EQ(manager->pauseTrack(1), 0);
    EXPECT_TRUE(quorvex::test::waitFor([&] { return done.load(); }));
    // Posted from here: accepted now, run by the loop.
    EXPECT_EQ(manager->notifyTrackDownloader(7), 0);
    EXPECT_EQ(manager->stop(), 0);
    EXPECT_EQ(direct, 0);
    EXPECT_TRUE(resumedAtOnce);
    EXPECT_EQ(unknown, -3);
}

// The connection configuration's timer runs on the download thread: a
// throughput above "singleConnectionThreshold" takes video down to one
// connection, and the pipelined downloader, left with one, gives way to the
// single-connection one.
TEST_F(HttpRequestManagerTest, TheConnectionTimerChangesTheDownloader) {
    config->values = {{"pipelineEnabled", "true"},
                      {"maxParallelConnections", "3"},
                      {"connectionConfigurationTimer", "1500"},
                      {"singleConnectionThreshold", "1"}};
    auto monitors = std::make_shared<TableNetworkMonitor>();
    monitors->set("loc", 50000, 1.0);
    monitors->setCurrentMonitor(monitors->monitor("loc"));
    auto connections = std::make_shared<SimpleConnectionConfiguration>(config, monitors, nullptr);
    std::shared_ptr<LoopFreeManager> manager =
        std::make_shared<LoopFreeManager>(consumer, selector, config, nullptr, connections);
    std::vector<int32_t> kinds;
    recordKinds(*manager, kinds);
    ASSERT_EQ(manager->start(), 0);
    ASSERT_EQ(manager->addTrack(MEDIA_VIDEO, 1), 0);
    consumer->addFragments({1}, "v", 100000, 10);
    EXPECT_TRUE(consumer->waitAllComplete());
    // The timer runs from the start, long enough that the first downloader
    // is seen at work before it on a busy machine (the loop runs niced).
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    consumer->addFragments({1}, "v", 100000, 4);
    EXPECT_TRUE(consumer->waitAllComplete());
    EXPECT_EQ(manager->stop(), 0);
    expectByteExact();
    EXPECT_FALSE(connections->getConnectionSettings(MEDIA_VIDEO).pipelined);
    ASSERT_FALSE(kinds.empty());
    EXPECT_EQ(kinds.front(), BaseTrackDownloader2::PIPELINED);
    EXPECT_EQ(kinds.back(), BaseTrackDownloader2::SINGLE_CONNECTION);
}

// A location that closes its connections while more requests were
// pipelined makes the pipelined downloader give up (-69); the track goes on
// over one connection and loses nothing.
TEST_F(HttpRequestManagerTest, UnstablePipeliningFallsBackToOneConnection) {
    config->values = {
        {"pipelineEnabled", "true"}, {"maxParallelConnections", "3"}, {"domainReconnectBackoffTime", "1"}};
    selector->serve(peerUrl("/media/close-after?n=2&size=3000000"));
    auto manager =
        std::make_shared<LoopFreeManager>(consumer, selector, config, nullptr, simpleConnections());
    std::vector<int32_t> kinds;
    recordKinds(*manager, kinds);
    ASSERT_EQ(manager->start(), 0);
    ASSERT_EQ(manager->addTrack(MEDIA_VIDEO, 1), 0);
    consumer->addFragments({1}, "v", 20000, 60);
    EXPECT_TRUE(consumer->waitAllComplete());
    EXPECT_EQ(manager->stop(), 0);
    expectByteExact(test::patternSlice);
    ASSERT_FALSE(kinds.empty());
    EXPECT_EQ(kinds.front(), BaseTrackDownloader2::PIPELINED);
    EXPECT_EQ(kinds.back(), BaseTrackDownloader2::SINGLE_CONNECTION);
}

// A request of another track waits in that track's queue and is handed out
// when that track asks; a request of a track not added yet waits for it (the
// player opens with video alone); a
// stream change waits while the track still has work out; returned work
// goes first, and the counts of work out never wrap below zero.
TEST_F(HttpRequestManagerTest, TasksFollowTheirTrack) {
    auto manager = std::make_shared<LoopFreeManager>(consumer, selector, config, nullptr, nullptr);
    ASSERT_EQ(manager->runCommand(HttpRequestManager::ADD, 0, MEDIA_AUDIO), 0);
    ASSERT_EQ(manager->runCommand(HttpRequestManager::ADD, 1, MEDIA_VIDEO), 0);
    consumer->add(0, "a", 0, 1000);
    consumer->add(9, "x", 0, 1000);
    consumer->add(1, "v1", 0, 1000);
    consumer->add(1, "v2", 1000, 1000);

    std::shared_ptr<UrlRequestTask> video, audio, next;
    EXPECT_EQ(manager->getUrlRequest(1, video), -10);
    ASSERT_EQ(manager->record(0)->queue.size(), 1u);
    EXPECT_EQ(manager->getUrlRequest(1, video), -10);
    EXPECT_EQ(manager->record(9), nullptr);
    ASSERT_EQ(manager->runCommand(HttpRequestManager::ADD, 9, MEDIA_AUDIO), 0);
    ASSERT_EQ(manager->record(9)->queue.size(), 1u);
    std::shared_ptr<UrlRequestTask> late;
    ASSERT_EQ(manager->getUrlRequest(9, late), 0);
    EXPECT_EQ(late->getStreamKey(), "x");
    ASSERT_EQ(manager->getUrlRequest(1, video), 0);
    EXPECT_EQ(video->getStreamKey(), "v1");
    ASSERT_EQ(video->getUrls().size(), 1u);
    EXPECT_EQ(manager->record(1)->outstanding, 1u);
    EXPECT_EQ(manager->record(1)->streamKey, "v1");

    const int selectionsBefore = selector->selections;
    ASSERT_EQ(manager->getUrlRequest(0, audio), 0);
    EXPECT_EQ(audio->getStreamKey(), "a");
    EXPECT_TRUE(manager->record(0)->queue.empty());

    // Another stream of the video track while v1 is out: it waits.
    EXPECT_EQ(manager->getUrlRequest(1, next), -10);
    ASSERT_EQ(manager->record(1)->queue.size(), 1u);
    EXPECT_EQ(selector->selections, selectionsBefore + 1);

    // v1 comes back unfinished: it goes before v2, with sequence number 0.
    manager->returnUrlRequest(video);
    EXPECT_EQ(manager->record(1)->outstanding, 0u);
    ASSERT_EQ(manager->record(1)->queue.size(), 2u);
    EXPECT_EQ(manager->record(1)->queue.front(), video);
    EXPECT_EQ(video->getSequenceNumber(), 0);
    // Another task of the same media request, coming back, joins the queued one.
    manager->returnUrlRequest(std::make_shared<UrlRequestTask>(0, video->getMediaRequestTask()));
    EXPECT_EQ(manager->record(1)->queue.size(), 2u);
    EXPECT_EQ(manager->record(1)->outstanding, 0u);
    manager->urlRequestDone(video);
    EXPECT_EQ(manager->record(1)->outstanding, 0u);

    ASSERT_EQ(manager->getUrlRequest(1, next), 0);
    EXPECT_EQ(next, video);
    manager->urlRequestDone(next);
    ASSERT_EQ(manager->getUrlRequest(1, next), 0);
    EXPECT_EQ(next->getStreamKey(), "v2");
    EXPECT_EQ(manager->record(1)->streamKey, "v2");
    manager->stop();
}

// A fatal location code latched by a request ends every download and is
// reported to the presentation at every pass.
TEST_F(HttpRequestManagerTest, AFatalLocationCodeEndsEveryDownload) {
    auto manager = std::make_shared<LoopFreeManager>(consumer, selector, config, nullptr, nullptr);
    ASSERT_EQ(manager->runCommand(HttpRequestManager::ADD, 1, MEDIA_VIDEO), 0);
    selector->failure = -320;
    consumer->add(1, "v", 0, 1000);
    std::shared_ptr<UrlRequestTask> task;
    EXPECT_EQ(manager->getUrlRequest(1, task), -320);
    EXPECT_EQ(manager->record(1)->queue.size(), 1u);
    manager->locationStep(MicroTime::now());
    EXPECT_EQ(manager->record(1), nullptr);
    EXPECT_EQ(manager->downloader(1), nullptr);
    manager->locationStep(MicroTime::now());
    EXPECT_EQ(consumer->networkFailures, (std::vector<int32_t>{-320, -320}));
    EXPECT_EQ(selector->playbackState, PLAYBACK_BUFFERING);
    // A non-fatal refusal keeps the task waiting without a report.
    auto other = std::make_shared<LoopFreeManager>(consumer, selector, config, nullptr, nullptr);
    ASSERT_EQ(other->runCommand(HttpRequestManager::ADD, 1, MEDIA_VIDEO), 0);
    selector->failure = LOCATION_UNKNOWN_STREAM + 100;
    consumer->add(1, "v", 0, 1000);
    EXPECT_EQ(other->getUrlRequest(1, task), LOCATION_UNKNOWN_STREAM + 100);
    other->locationStep(MicroTime::now());
    EXPECT_NE(other->downloader(1), nullptr);
    EXPECT_EQ(consumer->networkFailures.size(), 2u);
    manager->stop();
    other->stop();
}

// Full buffers stop and drop every downloader while their queues stay; an
// add meanwhile only makes the record; room again brings a downloader back
// for every record.
TEST_F(HttpRequestManagerTest, FullBuffersPauseEveryDownload) {
    auto manager = std::make_shared<LoopFreeManager>(consumer, selector, config, nullptr, nullptr);
    ASSERT_EQ(manager->runCommand(HttpRequestManager::ADD, 1, MEDIA_VIDEO), 0);
    ASSERT_EQ(manager->runCommand(HttpRequestManager::ADD, 0, MEDIA_AUDIO), 0);
    const auto queued = consumer->add(0, "a", 0, 1000);
    std::shared_ptr<UrlRequestTask> task;
    EXPECT_EQ(manager->getUrlRequest(1, task), -10);
    consumer->buffersFull = true;
    const MicroTime start = MicroTime::now();
    manager->locationStep(start);
    EXPECT_EQ(manager->downloader(1), nullptr);
    EXPECT_EQ(manager->downloader(0), nullptr);
    EXPECT_EQ(manager->record(0)->queue.size(), 1u);
    ASSERT_EQ(manager->runCommand(HttpRequestManager::ADD, 2, MEDIA_AUDIO), 0);
    EXPECT_EQ(manager->downloader(2), nullptr);
    EXPECT_NE(manager->record(2), nullptr);
    EXPECT_EQ(manager->runCommand(HttpRequestManager::PAUSE, 1, 0), -3);
    consumer->buffersFull = false;
    // Before the recheck time nothing changes.
    manager->locationStep(start + MicroTime(50000));
    EXPECT_EQ(manager->downloader(1), nullptr);
    manager->locationStep(start + MicroTime(100001));
    for (uint32_t track : {0u, 1u, 2u}) EXPECT_NE(manager->downloader(track), nullptr) << track;
    // The queued task is served first, without a new request drawn.
    consumer->add(0, "a", 1000, 1000);
    ASSERT_EQ(manager->getUrlRequest(0, task), 0);
    EXPECT_EQ(task->getMediaRequestTask()->getRequest(), queued);
    manager->stop();
}

TEST_F(HttpRequestManagerTest, ReadsItsTunables) {
    struct Case {
        const char* blacklist;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"", {}}, {"a:b", {"a", "b"}}, {"a::b", {"a", "b"}}, {":a:", {"a"}}, {"  a:b c:d", {"a", "b"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HttpRequestManager::parseBlacklist(c.blacklist), c.names) << c.blacklist;

    const std::pair<const char*, uint32_t> windows[] = {{"", 10000}, {"abc", 10000}, {"0", 0}, {"250", 250}};
    for (const auto& window : windows) {
        auto values = std::make_shared<MapConfig>();
        values->values["bwSampleWindow"] = window.first;
        HttpRequestManager manager(consumer, selector, values, nullptr, nullptr);
        EXPECT_EQ(manager.bwSampleWindow(), window.second) << window.first;
    }
}

// The decision probes the first location: the hostile peer that breaks
// pipelining gives "0:<s>" and every request then goes alone on its
// connection; nginx gives "1:<s>" and requests are pipelined; the next
// session takes the record without probing.
TEST_F(HttpRequestManagerTest, ThePipeliningRecordDecidesTheDownloads) {
    quorvex::test::TempDir first, second;
    struct Case {
        const char* name;
        std::string folder;
        std::string probeUrl;
        const char* flag;
        bool pipelinedRequestsSeen;
    };
    const Case cases[] = {
        {"broken first location", first.path(), peerUrl("/media/mixed?size=1000"), "0:", false},
        {"nginx", second.path(), nginxUrl("/media.bin"), "1:", true},
        // The record is fresh: the broken location is not asked again.
        {"next session", second.path(), peerUrl("/media/mixed?size=1000"), "1:", true},
        {"next session after the broken one", first.path(), nginxUrl("/media.bin"), "0:", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        auto store = std::make_shared<FilePersistentStore>(c.folder);
        config->values = {{"pipelineEnabled", "true"}, {"maxParallelConnections", "3"}};
        auto connections = simpleConnections();
        auto reporter = std::make_shared<quorvex::test::RecordingStreamingReporter>();
        PipeliningDecision decision(config, store, connections, reporter);
        auto url = std::make_shared<ManifestUrl>();
        url->url = net::AseUrl(c.probeUrl);
        ASSERT_EQ(decision.decide({url}), 0);
        EXPECT_EQ(store->loadString(IPersistentStore::PersistedPdr).substr(0, 2), c.flag);
        EXPECT_EQ(reporter->named("pipelineDisabled").empty(), c.pipelinedRequestsSeen);

        const size_t logged = nginxRequests(s_log).size();
        auto manager = started(connections);
        ASSERT_EQ(manager->addTrack(MEDIA_VIDEO, 1), 0);
        consumer->addFragments({1}, "v", 20000, 120);
        EXPECT_TRUE(consumer->waitAllComplete());
        EXPECT_EQ(manager->stop(), 0);
        expectByteExact();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const auto requests = nginxRequests(s_log);
        int pipelined = 0;
        for (size_t i = logged; i < requests.size(); ++i)
            pipelined += requests[i].first && requests[i].second.find("bytes=0-0") == std::string::npos;
        EXPECT_EQ(pipelined > 0, c.pipelinedRequestsSeen) << pipelined;
    }
}

}  // namespace
}  // namespace ase
}  // namespace quorvex
