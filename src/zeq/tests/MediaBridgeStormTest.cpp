// Storms against the media and player objects: media control's and the
// player's threads report while the script's requests run on the hub's pool,
// titles open and close from several threads at once, and the objects go
// while reports still arrive. They are meant for the race detector (the
// ThreadSanitizer tree) as much as for the checks they end with: after the
// storm the object must be in a state a clean open and close still work
// from, with no playback-id holder left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ASPListener.h"
#include "CoreHubTest.h"
#include "MediaBridge.h"
#include "MediaTitleFixture.h"
#include "PlayerBridge.h"
#include "RecordingMediaControl.h"
#include "RecordingPlayer.h"
#include "SystemData.h"
#include "ZVErrorCode.h"
#include "ZeqTestSupport.h"

namespace quorvex {
namespace zeq {
namespace {

using base::Variant;
using mediacontrol::IMediaControl;
using test::map;
using test::RecordingConnection;
using test::RecordingMediaControl;
using Clock = std::chrono::steady_clock;

// The media object counting the requests it finished, those it posts to
// itself included.
class CountingMediaBridge : public MediaBridge {
public:
    Variant handleRequest(const Request& request) override {
        const Variant answer = MediaBridge::handleRequest(request);
        finished.fetch_add(1);
        return answer;
    }
    std::atomic<size_t> finished{0};
};

// Threads that run one body over and over until stopped (or destroyed).
class Storm {
public:
    ~Storm() { stop(); }
    void run(int threads, std::function<void(int thread, uint64_t round)> body) {
        for (int t = 0; t < threads; ++t)
            m_threads.emplace_back([this, body, t] {
                for (uint64_t round = 0; !m_stop.load(); ++round) body(t, round);
            });
    }
    void stop() {
        m_stop = true;
        for (std::thread& thread : m_threads) thread.join();
        m_threads.clear();
    }

private:
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};

// Every notification media control gives, each one its own entry, so that a
// storm goes through all that write or read the object's fields.
const std::vector<std::function<void(IMediaControl::Listener&, uint64_t)>>& notifications() {
    static const std::vector<std::function<void(IMediaControl::Listener&, uint64_t)>> all = {
        [](IMediaControl::Listener& l, uint64_t n) { l.stateChanged(n, static_cast<int32_t>(n % 5)); },
        [](IMediaControl::Listener& l, uint64_t n) { l.openComplete(n); },
        [](IMediaControl::Listener& l, uint64_t n) {
            IMediaControl::StreamInfo info;
            info.bitsPerSecond = 1000;
            l.streamSelected(n, info, 500, 0);
            l.newStream(n, info, 500, n);
        },
        [](IMediaControl::Listener& l, uint64_t n) { l.endOfStream(n); },
        [](IMediaControl::Listener& l, uint64_t n) { l.underflow(n); },
        [](IMediaControl::Listener& l, uint64_t n) { l.buffering(n, static_cast<int32_t>(n % 100)); },
        [](IMediaControl::Listener& l, uint64_t n) { l.bufferingComplete(n, static_cast<int32_t>(n % 2)); },
        [](IMediaControl::Listener& l, uint64_t n) { l.updatePts(n, ScaledTime(n * 40, 1000)); },
        [](IMediaControl::Listener& l, uint64_t n) { l.updatePts(n, ScaledTime(n * 4000, 1000)); },
        [](IMediaControl::Listener& l, uint64_t n) { l.updateContentDuration(n, 60000); },
        [](IMediaControl::Listener& l, uint64_t n) { l.updateVideoBitrate(n, 2000000); },
        [](IMediaControl::Listener& l, uint64_t n) { l.audioTrackChanged(n, 0, "A-en"); },
        [](IMediaControl::Listener& l, uint64_t n) { l.subtitleTrackChanged(n, -1, "none"); },
        [](IMediaControl::Listener& l, uint64_t n) {
            l.videoWindowChanged(n, {0, 0, 1280, 720});
        },
        [](IMediaControl::Listener& l, uint64_t n) { l.videoBitrateSelectionComplete(n); },
        [](IMediaControl::Listener& l, uint64_t n) { l.error(n, ZVErr(ZVErr_Bad)); },
        [](IMediaControl::Listener& l, uint64_t n) { l.warning(n, ZVErr(ZVErr_Bad)); },
        [](IMediaControl::Listener& l, uint64_t n) {
            l.restartPlayback(n, ZVErr(ZVErr_Bad), ScaledTime(n * 1000, 1000));
        },
        [](IMediaControl::Listener& l, uint64_t n) { l.manifestSelected(n, 0); },
        [](IMediaControl::Listener& l, uint64_t n) { l.subtitleData(n, "<p begin=\"0s\">text</p>"); },
        [](IMediaControl::Listener& l, uint64_t n) {
            mediacontrol::SubtitleText text;
            text.text = "line";
            l.showSubtitle(n, 1, 0, text);
            l.removeSubtitle(n, 1);
        },
    };
    return all;
}

// The script's requests of a storm: every row of the object that a pool
// thread runs, the ones that replace the saved start fields and the
// reporter among them.
std::vector<Variant> scriptRequests(int round) {
    const int movie = 70000 + round;
    return {
        map({{"method", "open"},
             {"movieId", movie},
             {"trackerId", 3},
             {"pts", round * 1000},
             {"audioTrack", "A-en"},
             {"subtitleTrack", "none"}}),
        map({{"method", "open"}, {"movieId", movie}, {"trackerId", 3}}),
        map({{"method", "play"}, {"ms", round}}),
        map({{"method", "pause"}}),
        map({{"method", "unpause"}}),
        map({{"method", "skip"}, {"pts", round * 10}}),
        map({{"method", "swim"}, {"pts", round * 10}, {"absolute", true}}),
        map({{"method", "selectTracks"}, {"audio", "A-en"}, {"subtitle", "none"}}),
        map({{"method", "restart"}, {"movieId", movie}}),
        map({{"method", "getBufferRange"}}),
        map({{"method", "obtainPlaybackStat"}}),
        map({{"method", "obtainStreamingStat"}}),
        map({{"method", "stop"}}),
        map({{"method", "close"}}),
        map({{"property", "throttled"}, {"value", round % 2 == 0}}),
        map({{"property", "currentAudioTrack"}, {"value", 0}}),
        map({{"property", "currentSubtitleTrack"}, {"value", -1}}),
        map({{"property", "subtitleOutputMode"}, {"value", round % 3}}),
        map({{"property", "state"}}),
        map({{"property", "audioTrackList"}}),
    };
}

class MediaBridgeStormTest : public test::CoreHubTest {
protected:
    void SetUp() override {
        CoreHubTest::SetUp();
        media = attachMedia(control);
        control->setState(mediacontrol::PLAYER_PLAYING);
        control->setAudioTracks({track("A-en")}, 0);
        events = std::make_shared<RecordingConnection>("script", std::set<std::string>{"zoka.media"});
        hub->addEventConnection(events);
    }
    void TearDown() override {
        media.reset();
        CoreHubTest::TearDown();
    }

    static IMediaControl::AudioTrackInfo track(const std::string& id) {
        IMediaControl::AudioTrackInfo info;
        info.id = id;
        return info;
    }

    // A fresh media object in place of the hub's, driving the control; its
    // media control is made at once.
    std::shared_ptr<CountingMediaBridge> attachMedia(const std::shared_ptr<RecordingMediaControl>& driven) {
        hub->removeObject("zoka.media");
        auto made = std::make_shared<CountingMediaBridge>();
        made->setMediaControlMaker([driven](const std::shared_ptr<IZokLib>&) { return driven; });
        EXPECT_TRUE(hub->addObject("zoka", made));
        made->ensureMediaControl();
        return made;
    }

    // Runs a request on this thread, as a pool thread does.
    Variant call(Variant request) {
        request["object"] = "zoka.media";
        return hub->processRequest(Request(request, 1));
    }
    // Queues a request on the hub's pool, as the script sends it.
    void post(Variant request) {
        request["object"] = "zoka.media";
        hub->postRequest(Request(request, 1));
    }
    // Waits until the object finished at least `count` requests and then
    // took no new one for a while (the requests it posts to itself have run).
    bool quiesce(size_t count) {
        const Clock::time_point limit = Clock::now() + std::chrono::seconds(20);
        size_t last = media->finished.load();
        Clock::time_point changed = Clock::now();
        while (Clock::now() < limit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            const size_t now = media->finished.load();
            if (now != last) {
                last = now;
                changed = Clock::now();
            } else if (now >= count && Clock::now() - changed > std::chrono::milliseconds(300)) {
                return true;
            }
        }
        return false;
    }
    // The script's calls of media control since the last clearCalls, those
    // that only read left out.
    std::vector<std::string> commands() {
        std::vector<std::string> found;
        for (const std::string& call : control->calls())
            if (call != "getBufferRange") found.push_back(call);
        return found;
    }
    // After a storm: a clean close ends the title and gives its playback id
    // back; a clean open with a start position then starts the title there
    // once media control reports the open complete.
    void expectCleanCloseAndOpen() {
        control->runDuringOpen(nullptr);
        control->reset();
        control->setState(mediacontrol::PLAYER_PLAYING);
        EXPECT_EQ(Variant(true), call(map({{"method", "close"}})));
        EXPECT_EQ(MediaBridge::EventModeAll, media->eventMode());
        EXPECT_EQ(0u, data->getXid()) << "a playback-id holder was left behind";

        control->clearCalls();
        EXPECT_EQ(Variant(true), call(map({{"method", "open"},
                                           {"movieId", 81234},
                                           {"trackerId", 3},
                                           {"pts", 4321},
                                           {"audioTrack", "A-en"}})));
        EXPECT_NE(0u, data->getXid());
        const size_t before = media->finished.load();
        control->listeners().at(0)->openComplete(1);
        ASSERT_TRUE(quiesce(before + 1));
        EXPECT_EQ((std::vector<std::string>{"open 81234", "play 4321/1"}), commands());

        control->setState(mediacontrol::PLAYER_PLAYING);
        EXPECT_EQ(Variant(true), call(map({{"method", "close"}})));
        EXPECT_EQ(0u, data->getXid());
    }

    std::shared_ptr<RecordingMediaControl> control = std::make_shared<RecordingMediaControl>();
    std::shared_ptr<CountingMediaBridge> media;
    std::shared_ptr<RecordingConnection> events;
};

// Notifications of every kind from three media-control threads while the
// pool runs the script's requests, restarts and the plays that completed
// opens post included.
TEST_F(MediaBridgeStormTest, NotificationsAgainstPoolRequests) {
    const std::shared_ptr<IMediaControl::Listener> forwarder = control->listeners().at(0);
    Storm notifiers;
    notifiers.run(3, [&](int thread, uint64_t round) {
        const auto& all = notifications();
        all[(round + static_cast<uint64_t>(thread) * 7) % all.size()](*forwarder, round);
        if (round % 8 == 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
    });
    size_t posted = 0;
    for (int round = 0; round < 25; ++round) {
        for (const Variant& request : scriptRequests(round)) {
            post(request);
            ++posted;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The notifications go on while the script's requests run out.
    quorvex::test::waitFor([&] { return media->finished.load() >= posted; });
    notifiers.stop();
    ASSERT_TRUE(quiesce(posted));
    EXPECT_FALSE(control->opens().empty());
    expectCleanCloseAndOpen();
}

// Opens and closes from four threads at once, some opens failing, with
// media control reporting from inside open (as its own threads may before
// open returns) and from a thread of its own meanwhile.
TEST_F(MediaBridgeStormTest, OpenCloseStorm) {
    control->setState(mediacontrol::PLAYER_CLOSED);
    const std::shared_ptr<IMediaControl::Listener> forwarder = control->listeners().at(0);
    std::atomic<uint64_t> opened{0};
    control->runDuringOpen([&] {
        const uint64_t n = opened.fetch_add(1);
        forwarder->stateChanged(n, MediaBridge::StateOpening);
        if (n % 3 == 0) forwarder->openComplete(n);
    });
    Storm reporter;
    reporter.run(1, [&](int, uint64_t round) {
        forwarder->updatePts(round, ScaledTime(round * 100, 1000));
        forwarder->bufferingComplete(round, 0);
        if (round % 50 == 0) forwarder->restartPlayback(round, ZVErr(ZVErr_Bad), ScaledTime(round, 1));
        std::this_thread::yield();
    });
    Storm failures;
    failures.run(1, [&](int, uint64_t round) {
        if (round % 2 == 0)
            control->failWith("open", ZVErr(ZVErr_Bad));
        else
            control->clearFailure("open");
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    });
    std::vector<std::thread> scripts;
    for (int t = 0; t < 4; ++t)
        scripts.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                call(map({{"method", "open"}, {"movieId", t * 100 + i}, {"trackerId", t}, {"pts", i * 500}}));
                if ((i + t) % 2 == 0) call(map({{"method", "play"}, {"ms", i}}));
                call(map({{"method", "close"}}));
            }
        });
    for (std::thread& thread : scripts) thread.join();
    failures.stop();
    reporter.stop();
    control->clearFailure("open");
    ASSERT_TRUE(quiesce(0));
    EXPECT_GE(control->opens().size(), 100u);
    expectCleanCloseAndOpen();
}

// The object goes (taken off the hub and let go) while media control's
// threads report and its requests still wait on the pool; the last hold may
// be a notification's. Nothing reaches it afterwards, it leaves media
// control's listeners and keeps no playback id.
TEST_F(MediaBridgeStormTest, DestructionWhileNotificationsAndRequestsRun) {
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        auto driven = std::make_shared<RecordingMediaControl>();
        driven->setState(mediacontrol::PLAYER_CLOSED);
        media = attachMedia(driven);
        // A title open, so that the object holds a playback id when it goes.
        ASSERT_EQ(Variant(true), call(map({{"method", "open"}, {"movieId", 500 + round}, {"trackerId", 1}})));
        ASSERT_NE(0u, data->getXid());
        const std::shared_ptr<IMediaControl::Listener> forwarder = driven->listeners().at(0);
        {
            Storm notifiers;
            notifiers.run(3, [&](int thread, uint64_t n) {
                const auto& all = notifications();
                all[(n * 3 + static_cast<uint64_t>(thread)) % all.size()](*forwarder, n);
                // Each notification holds the object while it runs: three
                // threads without a pause, preempted on a busy machine, can
                // overlap their holds so that it never goes. Media control's
                // threads leave gaps.
                if (n % 2 == 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
            });
            for (const Variant& request : scriptRequests(round)) post(request);
            std::this_thread::sleep_for(std::chrono::milliseconds(5 + round * 3));
            hub->removeObject("zoka.media");
            std::weak_ptr<MediaBridge> gone = media;
            media.reset();
            // Requests still queued may hold it a little longer.
            quorvex::test::waitFor([&] { return gone.expired(); });
            ASSERT_TRUE(gone.expired());
        }
        EXPECT_TRUE(driven->listeners().empty());
        EXPECT_EQ(0u, data->getXid()) << "the object went with a playback-id holder";
        const size_t written = events->written().size();
        forwarder->stateChanged(1, MediaBridge::StatePlaying);
        forwarder->openComplete(1);
        EXPECT_EQ(written, events->written().size());
    }
}

using MediaBridgeTitleStormTest = test::MediaTitleTest;

// Two script threads open and close a real title against each other while
// media control's own threads report; afterwards a title still opens,
// completes and closes, and no playback id is left held.
TEST_F(MediaBridgeTitleStormTest, OpensAndClosesFromTwoThreads) {
    const auto open = [](int movieId) {
        return map({{"object", "zoka.media"},
                    {"method", "open"},
                    {"movieId", movieId},
                    {"trackerId", 5},
                    {"manifest", scriptManifest()},
                    {"manifestComplete", true}});
    };
    const Variant close = map({{"object", "zoka.media"}, {"method", "close"}});
    std::vector<std::thread> scripts;
    for (int t = 0; t < 2; ++t)
        scripts.emplace_back([&, t] {
            for (int i = 0; i < 3; ++i) {
                hub->processRequest(Request(open(90100 + t * 10 + i), 1));
                std::this_thread::sleep_for(std::chrono::milliseconds(40 * (i + t)));
                hub->processRequest(Request(close, 1));
            }
        });
    for (std::thread& thread : scripts) thread.join();

    const size_t from = page->written().size();
    hub->postRequest(Request(open(90200), 1));
    ASSERT_TRUE(heard("opencomplete", from));
    const size_t opened = page->written().size();
    // On this thread: the holder goes back after media control closed.
    hub->processRequest(Request(close, 1));
    ASSERT_TRUE(heard("statechanged 4", opened));
    EXPECT_EQ(Variant(4), media->propertyMap(false).at("state"));
    EXPECT_EQ(0u, data->getXid());
}

// The player object over the recording player: opens, fails and closes on
// the pool replace its reporter and move the player through its states
// (the closed state takes the listener off the player on the event thread,
// an open puts it back) while the player's reports arrive; then the object
// goes under them.
TEST(PlayerBridgeStormTest, ReportsAgainstOpenCloseAndDestruction) {
    test::HubFixture fixture;
    ASSERT_TRUE(fixture.start());
    // In place of the root's own player object (which the root keeps), one
    // that only the tree and the queued requests hold.
    ASSERT_TRUE(fixture.hub->removeObject("zoka.player"));
    std::shared_ptr<PlayerBridge> object = std::make_shared<PlayerBridge>();
    ASSERT_TRUE(fixture.hub->addObject("zoka", object));
    const auto player = std::make_shared<quorvex::test::RecordingPlayer>();
    object->setPlayer(player);
    const std::shared_ptr<RecordingConnection> script = fixture.connect("script", {"zoka.player"});

    Storm reports;
    reports.run(1, [&](int, uint64_t round) {
        player->post([round](mediacontrol::IAdaptiveStreamingPlayer::Listener& l) {
            l.updatePts(round, ScaledTime(round * 40, 1000));
            l.tracksChanged(round, {0, 0});
            l.streamSelected(round, 0, 0, 0, 0, 0);
            l.buffering(round, 50);
            if (round % 10 == 0) l.openComplete(round);
        });
        // Paced, so that the event queue does not outgrow the event thread.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    });
    const std::vector<Variant> requests = {
        map({{"method", "open"},
             {"movieId", 80001},
             {"authtime", 1500},
             {"cdninfo", Variant::Array{map({{"id", "c1"}})}},
             {"manifest", map({{"tracks", Variant::Array{}}})}}),
        map({{"method", "play"}, {"pts", 100}, {"track", 0}}),
        map({{"method", "skip"}, {"pts", 2000}}),
        map({{"method", "fail"}, {"movieId", 80002}, {"zverr", 5}}),
        map({{"method", "stop"}}),
        map({{"method", "pause"}}),
        map({{"method", "unpause"}}),
        map({{"method", "getBufferRange"}}),
        map({{"method", "close"}}),
        map({{"property", "throttled"}, {"value", false}}),
        map({{"property", "throttled"}, {"value", true}}),
        map({{"property", "currentTracks"}, {"value", "0,0"}}),
        map({{"property", "state"}}),
    };
    for (int round = 0; round < 20; ++round) {
        for (Variant request : requests) {
            request["object"] = "zoka.player";
            fixture.hub->postRequest(Request(request, 1));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    // Let most of the requests run before the object goes.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_NE(nullptr, object->playbackReporter());
    const std::shared_ptr<PlayerBridge::ASPListener> listener = object->listener();
    fixture.hub->removeObject("zoka.player");
    std::weak_ptr<PlayerBridge> gone = object;
    object.reset();
    quorvex::test::waitFor([&] { return gone.expired(); });
    ASSERT_TRUE(gone.expired());
    reports.stop();
    player->drainEvents();
    // What still holds the listener reaches nothing.
    const size_t written = script->written().size();
    listener->stateChanged(1, mediacontrol::PLAYER_PLAYING);
    listener->openComplete(1);
    EXPECT_EQ(written, script->written().size());
    const std::vector<std::string> calls = player->calls();
    EXPECT_NE(calls.end(), std::find(calls.begin(), calls.end(), "open"));
    EXPECT_NE(calls.end(), std::find(calls.begin(), calls.end(), "close"));
}

}  // namespace
}  // namespace zeq
}  // namespace quorvex
