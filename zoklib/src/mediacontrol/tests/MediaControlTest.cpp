// Media control (facade and engine) over the recording player, a scripted
// manifest cache and a recording play-data persistor: the session's state
// machine, events, authorisation retries and track lists.
#include "MediaControl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "ASPlayer.h"
#include "AuthCache.h"
#include "LogRecorder.h"
#include "Manifest.h"
#include "RecordingManifestCache.h"
#include "RecordingMediaListener.h"
#include "RecordingPersistor.h"
#include "RecordingPlayer.h"
#include "SubtitleManager.h"
#include "SystemData.h"
#include "TempDir.h"
#include "TraceArea.h"
#include "TrickplayManager.h"
#include "WaitFor.h"
#include "ZVErrorCode.h"
#include "ZelpLibStandIn.h"

namespace quorvex {
namespace mediacontrol {
namespace {

using Clock = std::chrono::steady_clock;

using test::msSince;

std::shared_ptr<ase::ManifestTrack> addTrack(const std::shared_ptr<ase::Manifest>& manifest, int32_t type,
                                             const std::string& id, const std::string& description) {
    auto track = std::make_shared<ase::ManifestTrack>(manifest);
    track->type = type;
    track->trackId = id;
    track->languageDescription = description;
    manifest->tracks.push_back(track);
    return track;
}

std::shared_ptr<ase::ManifestStream> addStream(const std::shared_ptr<ase::ManifestTrack>& track,
                                               const std::string& key, std::vector<int32_t> channels) {
    auto stream = std::make_shared<ase::ManifestStream>(track);
    stream->streamKey = key;
    stream->channels = std::move(channels);
    stream->width = 1280;
    stream->height = 720;
    stream->nominalBitrate = 3000;
    track->streams.push_back(stream);
    return stream;
}

// A title: one video track (burned-in text when its description is set),
// two audio tracks, two subtitle tracks, one trick-play track.
std::shared_ptr<ase::Manifest> title(const std::string& videoDescription = "") {
    auto manifest = std::make_shared<ase::Manifest>();
    addStream(addTrack(manifest, ase::ManifestTrack::VIDEO, "V1", videoDescription), "3 v1", {});
    auto english = addTrack(manifest, ase::ManifestTrack::AUDIO, "A-en", "en| en| eng| English|");
    english->kind = 1;
    addStream(english, "24583 a1", {6});
    auto french = addTrack(manifest, ase::ManifestTrack::AUDIO, "A-fr", "fr| fr| fra| French|");
    french->kind = 4;
    addStream(french, "24578 a2", {2});
    addTrack(manifest, ase::ManifestTrack::TIMED_TEXT, "T-en", "en| en| eng| English|")->kind = 3;
    addTrack(manifest, ase::ManifestTrack::TIMED_TEXT, "T-fr", "fr| fr| fra| French|")->kind = 6;
    auto trick = addTrack(manifest, ase::ManifestTrack::TRICK_PLAY, "TP", "");
    addStream(trick, "0 tp", {});
    manifest->preferredTrackCombinations = {{"A-fr", "T-fr"}, {"A-en", ""}};
    return manifest;
}

ZVErr networkError(bool timedOut = false) {
    ZVErr error;
    error.push(ZVErr_NetworkError);
    if (timedOut) error.push(ZVErr_TimedOut);
    return error;
}

// Stands in for the subtitle manager: one line a call; the download can
// be made to fail.
class RecordingSubtitles : public SubtitleManager {
public:
    RecordingSubtitles() : SubtitleManager(nullptr) {}
    ZVErr seek(int64_t ms) override { return add("seek " + std::to_string(ms)), ZVErr(); }
    void releaseTrack() override { add("release"); }
    void selectTrack(int32_t profile, std::shared_ptr<ase::ManifestTrack> track,
                     const std::vector<std::shared_ptr<ase::ManifestServingLocation>>&) override {
        add("select " + track->trackId + " " + std::to_string(profile));
    }
    ZVErr startThread(std::string& key, int32_t mode, int64_t, int64_t) override {
        add("start " + std::to_string(mode));
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_startResult.ok()) return m_startResult;
        key = "key";
        return ZVErr();
    }
    ZVErr close() override { return add("close"), ZVErr(); }
    ZVErr updatePts(int64_t ms) override { return add("pts " + std::to_string(ms)), ZVErr(); }

    void failStart(const ZVErr& result) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_startResult = result;
    }
    std::vector<std::string> calls() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.clear();
    }

private:
    void add(const std::string& call) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(call);
    }
    std::mutex m_mutex;
    std::vector<std::string> m_calls;
    ZVErr m_startResult;
};

class MediaControlTest : public ::testing::Test {
protected:
    // Every case of a table starts over with a new player and recorders:
    // the facade's end shuts its player down.
    void SetUp() override {
        persistor = std::make_shared<test::RecordingPersistor>();
        player = std::make_shared<test::RecordingPlayer>();
        trickplay = std::make_shared<TrickplayManager>();
        handler = std::make_shared<test::RecordingZelpHandler>(&lib);
        listener = std::make_shared<test::RecordingMediaListener>();
        lib.setPlaydataPersistor(persistor);
        playerPlace = std::make_shared<ASPlayer>(player);
        core.lib = &lib;
        core.player = &playerPlace;
        core.trickplay = trickplay;
        subtitles = std::make_shared<RecordingSubtitles>();
        core.subtitles = subtitles;
        cache()->script({test::RecordingManifestCache::answer(ZVErr(), title())});
        control = std::make_unique<MediaControl>(core, lib.cache);
        control->addListener(listener);
    }
    void TearDown() override { control.reset(); }

    std::shared_ptr<test::RecordingManifestCache> cache() { return lib.cache; }
    void setStreaming(const config::SystemData::Group& group) {
        lib.getSystemData()->setSystemFileGroup("streaming", group);
    }
    ZVErr open(uint64_t session = 7, std::shared_ptr<ase::Manifest> manifest = nullptr, bool fast = false) {
        const ZVErr result = control->open(80001, 5, 1, nullptr, handler, session, 0, fast, "A-en", "",
                                           std::move(manifest), false);
        player->drainEvents();
        return result;
    }
    ZVErr openWith(const std::string& audio, const std::string& subtitle,
                   std::shared_ptr<ase::Manifest> manifest = nullptr) {
        const ZVErr result = control->open(80001, 5, 1, nullptr, handler, 7, 0, false, audio, subtitle,
                                           std::move(manifest), true);
        player->drainEvents();
        return result;
    }
    // Opens and moves the session to a state: 3 stopped, 1 playing, 2 paused.
    void reach(int32_t state) {
        if (state == PLAYER_CLOSED) return;
        ASSERT_TRUE(open().ok());
        if (state == PLAYER_PLAYING || state == PLAYER_PAUSED) {
            ASSERT_TRUE(control->play(ScaledTime(0, 1)).ok());
        }
        if (state == PLAYER_PAUSED) {
            ASSERT_TRUE(control->pause().ok());
        }
        player->drainEvents();
        ASSERT_EQ(state, control->getState());
    }
    size_t playerCalls(const std::string& name) {
        size_t n = 0;
        for (const std::string& call : player->calls()) n += call == name ? 1 : 0;
        return n;
    }

    test::TempDir dir;
    test::ZelpLibStandIn lib{dir, "esn=ESN-MC-0001\nauthenticationType=0\n"};
    std::shared_ptr<test::RecordingPersistor> persistor;
    std::shared_ptr<test::RecordingPlayer> player;
    std::shared_ptr<TrickplayManager> trickplay;
    std::shared_ptr<RecordingSubtitles> subtitles;
    std::shared_ptr<test::RecordingZelpHandler> handler;
    std::shared_ptr<test::RecordingMediaListener> listener;
    std::shared_ptr<IAdaptiveStreamingPlayer> playerPlace;
    MediaControlCore core;
    std::unique_ptr<MediaControl> control;
};

TEST_F(MediaControlTest, CommandsByState) {
    enum Command { PLAY, STOP, PAUSE, UNPAUSE, SKIP };
    struct Case {
        const char* name;
        int32_t from;
        Command command;
        uint32_t failWith;  // the player's answer to the command, 0 for its own
        uint32_t answer;
        size_t playerCommands;  // calls of the command reaching the player
        int32_t to;
        size_t recordsStarted;
        const char* lastEvent;  // the listener's last state event afterwards
    };
    const Case cases[] = {
        {"play when stopped", PLAYER_STOPPED, PLAY, 0, ZVErr_OK, 1, PLAYER_PLAYING, 1, "stateChanged 1"},
        {"play when playing", PLAYER_PLAYING, PLAY, 0, ZVErr_MC_InvalidStateTransition_ShouldBeStopped, 0,
         PLAYER_PLAYING, 1, "stateChanged 1"},
        {"play when paused", PLAYER_PAUSED, PLAY, 0, ZVErr_MC_InvalidStateTransition_ShouldBeStopped, 0,
         PLAYER_PAUSED, 1, "stateChanged 2"},
        {"play the player refuses", PLAYER_STOPPED, PLAY, ZVErr_MC_StreamingFailure,
         ZVErr_MC_StreamingFailure, 1, PLAYER_STOPPED, 0, "stateChanged 3"},
        {"stop when stopped", PLAYER_STOPPED, STOP, 0, ZVErr_OK, 0, PLAYER_STOPPED, 0, "stateChanged 3"},
        {"stop when closed", PLAYER_CLOSED, STOP, 0, ZVErr_OK, 0, PLAYER_CLOSED, 0, ""},
        {"play when closed", PLAYER_CLOSED, PLAY, 0, ZVErr_MC_InvalidStateTransition_ShouldBeStopped, 0,
         PLAYER_CLOSED, 0, ""},
        {"stop when playing", PLAYER_PLAYING, STOP, 0, ZVErr_OK, 1, PLAYER_STOPPED, 1, "stateChanged 3"},
        {"stop when paused", PLAYER_PAUSED, STOP, 0, ZVErr_OK, 1, PLAYER_STOPPED, 1, "stateChanged 3"},
        {"stop the player refuses", PLAYER_PLAYING, STOP, ZVErr_MC_StreamingFailure,
         ZVErr_MC_StreamingFailure, 1, PLAYER_PLAYING, 1, "stateChanged 1"},
        {"pause when playing", PLAYER_PLAYING, PAUSE, 0, ZVErr_OK, 1, PLAYER_PAUSED, 1, "stateChanged 2"},
        {"pause when stopped", PLAYER_STOPPED, PAUSE, 0, ZVErr_MC_InvalidStateTransition_ShouldBePlaying, 1,
         PLAYER_STOPPED, 0, "stateChanged 3"},
        {"unpause when paused", PLAYER_PAUSED, UNPAUSE, 0, ZVErr_OK, 1, PLAYER_PLAYING, 1, "stateChanged 1"},
        {"unpause when playing", PLAYER_PLAYING, UNPAUSE, 0, ZVErr_MC_InvalidStateTransition_ShouldBePaused,
         1, PLAYER_PLAYING, 1, "stateChanged 1"},
        {"skip when playing", PLAYER_PLAYING, SKIP, 0, ZVErr_OK, 1, PLAYER_PLAYING, 1, "stateChanged 1"},
        {"skip when stopped", PLAYER_STOPPED, SKIP, 0,
         ZVErr_MC_InvalidStateTransition_ShouldBePlayingOrPaused, 1, PLAYER_STOPPED, 0, "stateChanged 3"},
    };
    const char* names[] = {"play", "stop", "pause", "unpause", "skip"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        reach(c.from);
        const size_t before = playerCalls(names[c.command]);
        if (c.failWith) player->failCommand(names[c.command], c.failWith);
        ZVErr result;
        switch (c.command) {
            case PLAY:
                result = control->play(ScaledTime(1000, 1));
                break;
            case STOP:
                result = control->stop();
                break;
            case PAUSE:
                result = control->pause();
                break;
            case UNPAUSE:
                result = control->unpause();
                break;
            case SKIP:
                result = control->skip(ScaledTime(5000, 1));
                break;
        }
        player->drainEvents();
        EXPECT_EQ(c.answer, result.code()) << result.toString();
        EXPECT_EQ(c.playerCommands, playerCalls(names[c.command]) - before);
        EXPECT_EQ(c.to, control->getState());
        EXPECT_EQ(c.recordsStarted, persistor->count("start"));
        std::string lastState;
        for (const std::string& event : listener->events())
            if (event.compare(0, 12, "stateChanged") == 0) lastState = event;
        EXPECT_EQ(c.lastEvent, lastState);
    }
}

TEST_F(MediaControlTest, AbortThenPlayAnswersAbortedUntilClose) {
    reach(PLAYER_STOPPED);
    control->abort();
    EXPECT_EQ(ZVErr_Aborted, control->play(ScaledTime(0, 1)).code());
    EXPECT_EQ(0u, playerCalls("play"));
    EXPECT_EQ(0u, persistor->count("start"));
    control->close();
    EXPECT_TRUE(open().ok());
    EXPECT_TRUE(control->play(ScaledTime(0, 1)).ok());
}

TEST_F(MediaControlTest, PlayRecordStartsOnceAfterTheFirstSuccessfulPlay) {
    reach(PLAYER_STOPPED);
    player->failCommand("play", ZVErr_MC_StreamingFailure);
    EXPECT_EQ(ZVErr_MC_StreamingFailure, control->play(ScaledTime(0, 1)).code());
    EXPECT_EQ(0u, persistor->count("start"));
    player->failCommand("play", ZVErr());
    ASSERT_TRUE(control->play(ScaledTime(2000, 1)).ok());
    player->drainEvents();
    ASSERT_TRUE(control->stop().ok());
    player->drainEvents();
    ASSERT_TRUE(control->play(ScaledTime(0, 1)).ok());
    EXPECT_EQ(std::vector<std::string>({"flush", "start 80001 2000"}), persistor->calls());
    control->close();
    EXPECT_EQ(0u, persistor->calls().back().find("end "));
}

TEST_F(MediaControlTest, CloseDeliversTheClosedStateAndAllowsTheNextOpen) {
    reach(PLAYER_PLAYING);
    control->close();
    EXPECT_TRUE(listener->waitFor("stateChanged 4"));
    EXPECT_EQ(PLAYER_CLOSED, control->getState());
    EXPECT_TRUE(open(8).ok());
    EXPECT_EQ(PLAYER_STOPPED, control->getState());
}

TEST_F(MediaControlTest, CloseWhenClosedOnlyReportsTheState) {
    control->close();
    EXPECT_TRUE(listener->waitFor("stateChanged 4"));
    EXPECT_EQ(0u, playerCalls("close"));
}

TEST_F(MediaControlTest, CloseTimeOutReportsAnErrorNotAClosedState) {
    reach(PLAYER_PLAYING);
    player->withholdClosed(true);
    listener->clear();
    const Clock::time_point start = Clock::now();
    control->close();
    EXPECT_GE(msSince(start), 1900);
    EXPECT_EQ(std::vector<std::string>({"stateChanged 3", "error 0xF000000C"}), listener->events());
    EXPECT_NE(PLAYER_CLOSED, control->getState());
    EXPECT_EQ(ZVErr_MC_InvalidStateTransition_ShouldBeClosed, open(8).code());

    // The player's own report closes the session after all.
    const uint64_t session = player->sessionId();
    player->post(
        [session](IAdaptiveStreamingPlayer::Listener& l) { l.stateChanged(session, PLAYER_CLOSED); });
    player->drainEvents();
    EXPECT_EQ("stateChanged 4", listener->events().back());
    player->withholdClosed(false);
    EXPECT_TRUE(open(8).ok());
}

TEST_F(MediaControlTest, EventsOfAnotherSessionAreDropped) {
    test::ScopedRecordingSink log;
    reach(PLAYER_STOPPED);
    listener->clear();
    player->post([](IAdaptiveStreamingPlayer::Listener& l) { l.updatePts(99, ScaledTime(5, 1)); });
    player->post([](IAdaptiveStreamingPlayer::Listener& l) { l.updatePts(7, ScaledTime(1500, 1)); });
    player->post([](IAdaptiveStreamingPlayer::Listener& l) { l.stateChanged(99, PLAYER_CLOSED); });
    player->drainEvents();
    EXPECT_EQ(std::vector<std::string>({"updatePts 1500/1"}), listener->events());
    EXPECT_TRUE(log->waitForText("Ignoring updatePts for wrong sessionId", 1, 1000));
    EXPECT_TRUE(log->waitForText("Ignoring stateChanged 4 for wrong sessionId 99 (7)", 1, 1000));
    EXPECT_EQ(PLAYER_STOPPED, control->getState());
}

TEST_F(MediaControlTest, PlayerEventsBecomeListenerEvents) {
    reach(PLAYER_STOPPED);
    struct Case {
        std::function<void(IAdaptiveStreamingPlayer::Listener&)> event;
        std::vector<std::string> delivered;
    };
    const Case cases[] = {
        // Open complete took the player's tracks: the same ones are no change.
        {[](IAdaptiveStreamingPlayer::Listener& l) {
             l.tracksChanged(7, {0, 0});
         },
         {}},
        {[](IAdaptiveStreamingPlayer::Listener& l) {
             l.tracksChanged(7, {0, 1});
         },
         {"audioTrackChanged 1 A-fr"}},
        {[](IAdaptiveStreamingPlayer::Listener& l) {
             l.tracksChanged(7, {5, 0});
         },
         {"audioTrackChanged 0 A-en"}},
        {[](IAdaptiveStreamingPlayer::Listener& l) {
             l.tracksChanged(7, {5, 0});
         },
         {}},
        {[](IAdaptiveStreamingPlayer::Listener& l) { l.streamSelected(7, 0, 0, 0, 100, 2); },
         {"streamSelected 1/3072000/1280x720/1280:720 100 2"}},
        {[](IAdaptiveStreamingPlayer::Listener& l) { l.streamPresenting(7, 0, 1, 0, 50); },
         {"newStream 0/3072000/1280x720/1280:720 50 7"}},
        {[](IAdaptiveStreamingPlayer::Listener& l) { l.streamSelected(7, 1, 0, 0, 0, 0); }, {}},
        {[](IAdaptiveStreamingPlayer::Listener& l) { l.streamPresenting(7, 0, 9, 0, 0); }, {}},
        {[](IAdaptiveStreamingPlayer::Listener& l) { l.stateChanged(7, PLAYER_OPENING); }, {}},
        {[](IAdaptiveStreamingPlayer::Listener& l) { l.bufferingComplete(7, true); },
         {"bufferingComplete 1"}},
        {[](IAdaptiveStreamingPlayer::Listener& l) { l.error(7, ZVErr(ZVErr_MC_StreamingFailure)); },
         {"error 0xF001001B"}},
        {[](IAdaptiveStreamingPlayer::Listener& l) { l.updatePts(7, ScaledTime(90000, 2)); },
         {"updatePts 1000/1"}},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        SCOPED_TRACE(i);
        listener->clear();
        player->post(cases[i].event);
        player->drainEvents();
        EXPECT_EQ(cases[i].delivered, listener->events());
    }
}

// A listener that removes itself while being told.
class LeavingListener : public test::RecordingMediaListener {
public:
    void openComplete(uint64_t id) override {
        test::RecordingMediaListener::openComplete(id);
        if (MediaControl* c = control) c->removeListener(self.lock());
    }
    MediaControl* control = nullptr;
    std::weak_ptr<LeavingListener> self;
};

TEST_F(MediaControlTest, ListenerList) {
    control->addListener(listener);  // once only
    auto leaving = std::make_shared<LeavingListener>();
    leaving->self = leaving;
    leaving->control = control.get();
    control->addListener(leaving);
    EXPECT_TRUE(control->removeListener(std::make_shared<test::RecordingMediaListener>()).ok());
    ASSERT_TRUE(open().ok());
    EXPECT_EQ(1u, listener->count("openComplete"));
    EXPECT_EQ(1u, leaving->count("openComplete"));
    control->close();
    ASSERT_TRUE(open(8).ok());
    EXPECT_EQ(2u, listener->count("openComplete"));
    EXPECT_EQ(1u, leaving->count("openComplete"));
}

TEST_F(MediaControlTest, EventsAfterDetachReachNobody) {
    reach(PLAYER_STOPPED);
    control->close();
    ASSERT_TRUE(listener->waitFor("stateChanged 4"));
    player->drainEvents();
    listener->clear();
    player->post([](IAdaptiveStreamingPlayer::Listener& l) { l.openComplete(7); });
    player->drainEvents();
    EXPECT_TRUE(listener->events().empty());
}

TEST_F(MediaControlTest, TrackListsAndSelections) {
    reach(PLAYER_STOPPED);
    const std::vector<IMediaControl::AudioTrackInfo> audio = control->getAudioTrackList();
    ASSERT_EQ(2u, audio.size());
    EXPECT_EQ("A-fr", audio[1].id);
    EXPECT_EQ(2u, control->getSubtitleTrackList().size());
    ASSERT_EQ(1u, control->getTrickplayList().size());
    const std::vector<IMediaControl::DefaultTrackOrder> order = control->getDefaultTrackOrderList();
    ASSERT_EQ(2u, order.size());
    EXPECT_EQ("T-fr", order[0].subtitleTrackId);

    player->setCurrentTracks(0, 0);
    EXPECT_TRUE(control->selectAudioTrack(1).ok());
    EXPECT_EQ(1, control->getCurrentAudioTrack());
    EXPECT_TRUE(control->selectTracks("default", "default").ok());
    EXPECT_EQ(1, control->getCurrentSubtitleTrack());
    EXPECT_TRUE(control->selectTracks("", "none").ok());
    EXPECT_EQ(-1, control->getCurrentSubtitleTrack());

    // The title's trick-play track names no file: the manager is asked to
    // open it and refuses.
    EXPECT_TRUE(control->selectTrickplayTrack(0).ok());
    EXPECT_EQ(0, control->getCurrentTrickplayTrack());
    EXPECT_FALSE(trickplay->isOpen());
    EXPECT_TRUE(control->selectTrickplayTrack(-1).ok());
    EXPECT_FALSE(trickplay->isOpen());

    control->close();
    EXPECT_EQ(ZVErr_NotAllowed, control->selectAudioTrack(0).code());
    EXPECT_TRUE(control->getTrickplayList().empty());
}

TEST_F(MediaControlTest, BurnedInFlagsFollowEveryManifestOpenTakes) {
    struct Case {
        const char* name;
        std::shared_ptr<ase::Manifest> cached;    // the authorised title
        std::shared_ptr<ase::Manifest> supplied;  // a fast start's title
        uint32_t subtitleAnswer;
    };
    const Case cases[] = {
        {"authorised, burned in", title("en| en| eng| English|"), nullptr, ZVErr_NotAllowed},
        {"authorised, clean", title(), nullptr, ZVErr_OK},
        {"fast start after a burned-in title", title("en| en| eng| English|"), title(), ZVErr_OK},
        {"fast start of a burned-in title", title(), title("en| en| eng| English|"), ZVErr_NotAllowed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        // The early start's own authorisation answers its title.
        cache()->script({test::RecordingManifestCache::answer(ZVErr(), c.cached),
                         test::RecordingManifestCache::answer(ZVErr(), c.supplied ? c.supplied : c.cached)});
        if (c.supplied) {
            ASSERT_TRUE(open(7).ok());
            control->close();
        }
        ASSERT_TRUE(open(8, c.supplied, c.supplied != nullptr).ok());
        player->setCurrentTracks(0, 0);
        EXPECT_EQ(c.subtitleAnswer, control->selectSubtitleTrack(0).code());
    }
}

// A stop keeps the session's transaction handler only for a fast start;
// the play-type transition needs it.
TEST_F(MediaControlTest, StopKeepsTheHandlerOfAFastStartOnly) {
    for (bool fast : {false, true}) {
        SCOPED_TRACE(fast);
        TearDown();
        SetUp();
        ASSERT_TRUE(open(7, fast ? title() : nullptr, fast).ok());
        ASSERT_TRUE(control->play(ScaledTime(0, 1)).ok());
        player->drainEvents();
        ASSERT_TRUE(control->stop().ok());
        control->transitionPlaybackType();
        EXPECT_EQ(fast ? 1u : 0u, persistor->count("transition"));
    }
}

// An early start plays the store's answer at once; the title is then
// authorised and the player, once it has loaded the session, gets the
// authorised manifest as the next one. A failed authorisation is the
// open's failure, as without an early start.
TEST_F(MediaControlTest, FastStartFromTheStoreIsFollowedByTheAuthorisedManifest) {
    ASSERT_TRUE(open(7, nullptr, true).ok());
    const std::vector<test::RecordingManifestCache::Request> requests = cache()->requests();
    ASSERT_EQ(2u, requests.size());
    EXPECT_EQ(MANIFEST_OTHER, requests[0].manifestType);
    EXPECT_TRUE(requests[0].useCache);
    EXPECT_EQ(MANIFEST_SET_A, requests[1].manifestType);
    EXPECT_EQ(1u, persistor->count("flush"));
    const std::vector<std::string> calls = player->calls();
    const auto opened = std::find(calls.begin(), calls.end(), "open");
    ASSERT_NE(calls.end(), opened);
    EXPECT_EQ(1, std::count(opened, calls.end(), "addManifest"));
    EXPECT_EQ(2u, control->getAudioTrackList().size());

    TearDown();
    SetUp();
    cache()->script({test::RecordingManifestCache::answer(ZVErr(), title()),
                     test::RecordingManifestCache::answer(ZVErr(ZVErr_Bad))});
    const ZVErr failed = open(8, nullptr, true);
    EXPECT_TRUE(failed.contains(ZVErr_MC_AuthFailure)) << failed.toString();
    EXPECT_EQ(0u, playerCalls("addManifest"));
    EXPECT_EQ(1u, listener->count("error 0xF0010001")) << ::testing::PrintToString(listener->events());
}

// The authorisation loop against scripted cache answers.
TEST_F(MediaControlTest, AuthorisationRetries) {
    struct Case {
        const char* name;
        const char* retryCount;
        std::vector<ZVErr> answers;
        uint32_t result;
        size_t attempts;
        int64_t minMs;
        int64_t maxMs;
        int networkErrorsSeen;  // by the caller's handler
    };
    const ZVErr ok;
    const Case cases[] = {
        {"default: one retry after a second", "", {networkError(), ok}, ZVErr_OK, 2, 950, 3000, 0},
        {"default: the second failure is shown",
         "",
         {networkError(), networkError()},
         ZVErr_NetworkError,
         2,
         950,
         3000,
         1},
        {"0 means one attempt", "0", {networkError(), ok}, ZVErr_NetworkError, 1, 0, 500, 1},
        {"not a number means 2", "x", {networkError(), ok}, ZVErr_OK, 2, 950, 3000, 0},
        {"three attempts", "3", {networkError(), networkError(), ok}, ZVErr_OK, 3, 1900, 5000, 0},
        {"time-out retried at once", "", {networkError(true), ok}, ZVErr_OK, 2, 0, 500, 0},
        {"other errors end the loop",
         "",
         {ZVErr(ZVErr_MC_AuthFailure), ok},
         ZVErr_MC_AuthFailure,
         1,
         0,
         500,
         0},
        {"success without a manifest fails", "", {ok}, ZVErr_MC_AuthFailure, 1, 0, 500, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        setStreaming({{"zelpNetworkRetryCount", c.retryCount}, {"zelpNetworkRetryDelay", "1"}});
        std::vector<test::RecordingManifestCache::Answer> answers;
        for (const ZVErr& e : c.answers) {
            test::RecordingManifestCache::Answer answer;
            answer.result = e;
            // Only the last answer of the "without a manifest" case lacks one.
            if (e.ok() && std::string(c.name) != "success without a manifest fails")
                answer.manifest = title();
            answer.during = [e](const std::shared_ptr<zelp::IZelpHandler>& h) {
                if (e.contains(ZVErr_NetworkError)) {
                    h->reportNetworkingError(e);
                    h->stopTransaction(1, -1, 0, "network", "");
                }
            };
            answers.push_back(answer);
        }
        cache()->script(answers);
        const size_t before = cache()->requests().size();
        const Clock::time_point start = Clock::now();
        const ZVErr result = open();
        const int64_t took = msSince(start);
        EXPECT_TRUE(result.contains(c.result)) << result.toString();
        EXPECT_EQ(c.attempts, cache()->requests().size() - before);
        EXPECT_GE(took, c.minMs);
        EXPECT_LE(took, c.maxMs);
        EXPECT_EQ(c.networkErrorsSeen, handler->networkErrors.load());
        EXPECT_EQ(static_cast<size_t>(c.networkErrorsSeen), handler->stoppedOutcomes().size());
    }
}

TEST_F(MediaControlTest, AbortEndsTheRetryPauseAndPassesTheHeldBackEndOnce) {
    setStreaming({{"zelpNetworkRetryDelay", "30"}});
    test::RecordingManifestCache::Answer failing;
    failing.result = networkError();
    failing.during = [](const std::shared_ptr<zelp::IZelpHandler>& h) {
        h->reportNetworkingError(networkError());
        h->stopTransaction(1, -1, 0, "network", "");
    };
    cache()->script({failing});
    std::atomic<int64_t> took{-1};
    ZVErr result;
    std::thread opener([&] { result = open(); });
    // Past the deadline the abort still ends the open, and the test fails.
    const bool asked = quorvex::test::waitFor([&] { return !cache()->requests().empty(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const Clock::time_point start = Clock::now();
    control->abort();
    opener.join();
    ASSERT_TRUE(asked) << "the open asked for no manifest";
    took = msSince(start);
    EXPECT_LE(took.load(), 50);
    EXPECT_TRUE(result.contains(ZVErr_NetworkError)) << result.toString();
    EXPECT_EQ(1u, cache()->requests().size());
    EXPECT_EQ(std::vector<std::string>({"1/-1/network"}), handler->stoppedOutcomes());
    EXPECT_EQ(0, handler->networkErrors.load());
}

TEST_F(MediaControlTest, CloseWakesAnOpenInItsRetryPause) {
    setStreaming({{"zelpNetworkRetryDelay", "30"}});
    test::RecordingManifestCache::Answer failing;
    failing.result = networkError();
    cache()->script({failing});
    std::thread opener([&] { EXPECT_FALSE(open().ok()); });
    const bool asked = quorvex::test::waitFor([&] { return !cache()->requests().empty(); });
    const Clock::time_point start = Clock::now();
    control->close();
    opener.join();
    ASSERT_TRUE(asked) << "the open asked for no manifest";
    EXPECT_LE(msSince(start), 1000);
    EXPECT_EQ(PLAYER_CLOSED, control->getState());
    EXPECT_TRUE(listener->waitFor("stateChanged 4"));
}

TEST_F(MediaControlTest, QueriesDoNotWaitForALockedCommand) {
    setStreaming({{"zelpNetworkRetryDelay", "30"}});
    test::RecordingManifestCache::Answer failing;
    failing.result = networkError();
    cache()->script({failing});
    std::thread opener([&] { open(); });
    if (!quorvex::test::waitFor([&] { return !cache()->requests().empty(); })) {
        control->abort();
        opener.join();
        FAIL() << "the open asked for no manifest";
    }
    const Clock::time_point start = Clock::now();
    // An authorising session is opening.
    EXPECT_EQ(PLAYER_OPENING, control->getState());
    EXPECT_EQ(80001u, control->getMovieId());
    EXPECT_TRUE(control->getAudioTrackList().empty());
    EXPECT_LE(msSince(start), 100);
    control->abort();
    opener.join();
}

TEST_F(MediaControlTest, ShutdownOfAClosedFacadeReportsTheClosedState) {
    control->shutdown();
    EXPECT_TRUE(listener->waitFor("stateChanged 4"));
    EXPECT_EQ(0u, playerCalls("stop"));
}

// Pool threads with commands and queries while the player's events run.
TEST_F(MediaControlTest, CommandsQueriesAndEventsFromManyThreads) {
    reach(PLAYER_STOPPED);
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i) {
                switch ((i + t) % 6) {
                    case 0:
                        control->play(ScaledTime(i, 1));
                        break;
                    case 1:
                        control->pause();
                        break;
                    case 2:
                        control->unpause();
                        break;
                    case 3:
                        control->stop();
                        break;
                    case 4:
                        control->getAudioTrackList();
                        control->getState();
                        break;
                    case 5:
                        control->selectAudioTrack(i % 2);
                        control->getCurrentAudioTrack();
                        break;
                }
            }
        });
    }
    std::thread events([&] {
        while (!done) {
            player->post([](IAdaptiveStreamingPlayer::Listener& l) { l.tracksChanged(7, {0, 1}); });
            player->post([](IAdaptiveStreamingPlayer::Listener& l) { l.updatePts(7, ScaledTime(1, 1)); });
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    for (std::thread& thread : threads) thread.join();
    done = true;
    events.join();
    control->close();
    EXPECT_TRUE(listener->waitFor("stateChanged 4"));
}

}  // namespace
}  // namespace mediacontrol
}  // namespace quorvex

namespace quorvex {
namespace mediacontrol {
namespace {

// The subtitle that open chooses or is given is selected once the player
// has opened (a selection while opening is refused), after open complete.
TEST_F(MediaControlTest, SubtitleChoiceOfOpen) {
    struct Case {
        const char* name;
        const char* audio;
        const char* subtitle;
        std::vector<std::string> events;  // from open complete on
        std::vector<std::string> subtitleCalls;
    };
    const Case cases[] = {
        {"the preferred pair of the audio",
         "A-fr",
         "",
         {"openComplete", "subtitleTrackChanged 1 T-fr"},
         {"release", "select T-fr 0", "start 0"}},
        {"an explicit subtitle",
         "A-en",
         "T-en",
         {"openComplete", "subtitleTrackChanged 0 T-en"},
         {"release", "select T-en 0", "start 0"}},
        {"no subtitle for the audio", "A-en", "", {"openComplete"}, {"release"}},
        {"an unknown subtitle turns subtitles off (they are off)",
         "A-en",
         "T-xx",
         {"openComplete"},
         {"release"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        subtitles->clear();
        ASSERT_TRUE(openWith(c.audio, c.subtitle, title()).ok());
        std::vector<std::string> events = listener->events();
        const auto complete = std::find(events.begin(), events.end(), "openComplete");
        ASSERT_NE(events.end(), complete);
        EXPECT_EQ(c.events, std::vector<std::string>(complete, events.end()));
        EXPECT_EQ(c.subtitleCalls, subtitles->calls());
    }
}

// An open over an open session is refused with one error event and leaves
// the session as it was.
TEST_F(MediaControlTest, OpenOverAnOpenSessionIsOneErrorEvent) {
    reach(PLAYER_STOPPED);
    listener->clear();
    EXPECT_EQ(ZVErr_MC_InvalidStateTransition_ShouldBeClosed, open(9).code());
    EXPECT_EQ(std::vector<std::string>({"error 0xF0010014"}), listener->events());
    EXPECT_EQ(80001u, control->getMovieId());
    EXPECT_EQ(PLAYER_STOPPED, control->getState());
}

// The subtitle rules as the session applies them: burned-in titles aside
// (their own test), a track that needs subtitles, positions out of range,
// subtitles already off, the profile and output-mode check and a download
// that does not start.
TEST_F(MediaControlTest, SubtitleSelectionRules) {
    auto manifest = title();
    // English audio forbids turning subtitles off and French subtitles.
    manifest->tracks[1]->disallowedTimedTextTrackIds = {"none", "T-fr"};
    ASSERT_TRUE(openWith("A-en", "", manifest).ok());
    listener->clear();
    subtitles->clear();

    struct Step {
        const char* name;
        std::function<ZVErr()> action;
        uint32_t code;
        std::vector<std::string> events;
    };
    const Step steps[] = {
        {"off while off", [&] { return control->selectSubtitleTrack(-1); }, ZVErr_OK, {}},
        {"beyond the list", [&] { return control->selectSubtitleTrack(2); }, ZVErr_BadParameter, {}},
        {"below -1", [&] { return control->selectSubtitleTrack(-2); }, ZVErr_BadParameter, {}},
        {"forbidden by the audio", [&] { return control->selectSubtitleTrack(1); }, ZVErr_NotAllowed, {}},
        {"allowed",
         [&] { return control->selectSubtitleTrack(0); },
         ZVErr_OK,
         {"subtitleTrackChanged 0 T-en"}},
        {"off, forbidden by the audio",
         [&] { return control->selectSubtitleTrack(-1); },
         ZVErr_NotAllowed,
         {}},
        {"French audio allows off",
         [&] { return control->selectTracks("A-fr", "none"); },
         ZVErr_OK,
         {"audioTrackChanged 1 A-fr", "subtitleTrackChanged -1 "}},
        {"profile 1 needs an output mode",
         [&] {
             control->setSubtitleProfile(1);
             return control->selectSubtitleTrack(1);
         },
         ZVErr_BadParameter,
         {"subtitleTrackChanged 1 T-fr"}},
        {"a download that does not start is a warning",
         [&] {
             control->setSubtitleProfile(0);
             subtitles->failStart(ZVErr(ZVErr_NetworkError));
             return control->selectSubtitleTrack(0);
         },
         ZVErr_OK,
         {"subtitleTrackChanged 0 T-en", "warning 0xF0010011"}},
        {"default subtitle of the French audio",
         [&] { return control->selectTracks("A-fr", "default"); },
         ZVErr_OK,
         {"subtitleTrackChanged 1 T-fr", "warning 0xF0010011"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        listener->clear();
        EXPECT_EQ(step.code, step.action().code());
        player->drainEvents();
        // The player tells of an audio change on its own thread.
        std::vector<std::string> events = listener->events();
        std::sort(events.begin(), events.end());
        EXPECT_EQ(step.events, events);
    }
    EXPECT_EQ(2u, control->getDefaultTrackOrderList().size());
    control->close();
    EXPECT_TRUE(control->getDefaultTrackOrderList().empty());
}

// A changed output mode or profile applies a shown subtitle again; one
// that is equal, or an incompatible pair, leaves the running download.
TEST_F(MediaControlTest, SubtitleOutputModeAndProfile) {
    ASSERT_TRUE(openWith("A-fr", "", title()).ok());
    subtitles->clear();
    control->setSubtitleOutputMode(0);
    EXPECT_TRUE(subtitles->calls().empty());
    control->setSubtitleOutputMode(2);
    EXPECT_EQ(std::vector<std::string>({"select T-fr 0", "start 2"}), subtitles->calls());
    subtitles->clear();
    control->setSubtitleOutputMode(0);
    control->setSubtitleProfile(1);
    EXPECT_EQ(std::vector<std::string>({"select T-fr 0", "start 0"}), subtitles->calls());
}

// What the player's events do besides telling the listeners.
TEST_F(MediaControlTest, PlayerEventSideEffects) {
    reach(PLAYER_PLAYING);
    subtitles->clear();
    const struct {
        const char* name;
        std::function<void(IAdaptiveStreamingPlayer::Listener&)> event;
        std::vector<std::string> subtitleCalls;
        std::vector<std::string> cacheChanges;
    } cases[] = {
        {"position",
         [](IAdaptiveStreamingPlayer::Listener& l) { l.updatePts(7, ScaledTime(1000, 1)); },
         {"pts 1000"},
         {}},
        {"underflow", [](IAdaptiveStreamingPlayer::Listener& l) { l.underflow(7); }, {"seek"}, {}},
        {"streaming failure",
         [](IAdaptiveStreamingPlayer::Listener& l) { l.error(7, ZVErr(ZVErr_MC_StreamingFailure)); },
         {},
         {"remove 80001"}},
        {"restart",
         [](IAdaptiveStreamingPlayer::Listener& l) {
             l.restartPlayback(7, ZVErr(ZVErr_Rebuffer), ScaledTime(0, 1));
         },
         {},
         {"remove 80001", "schedule 1:80001"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        subtitles->clear();
        const size_t before = cache()->changes().size();
        player->post(c.event);
        player->drainEvents();
        // A seek goes to the player's position, which moves while it plays.
        std::vector<std::string> calls = subtitles->calls();
        for (std::string& call : calls)
            if (call.compare(0, 5, "seek ") == 0) call = "seek";
        EXPECT_EQ(c.subtitleCalls, calls);
        const std::vector<std::string> changes = cache()->changes();
        EXPECT_EQ(c.cacheChanges, std::vector<std::string>(changes.begin() + before, changes.end()));
    }
    // A restarted playback sends no end of play record; the next title's
    // would carry it.
    control->close();
    EXPECT_EQ(0u, persistor->count("end"));
}

// The play record's end: with the position, or without one after the
// device could not be opened.
TEST_F(MediaControlTest, EndOfPlayRecord) {
    for (bool deviceFailed : {false, true}) {
        SCOPED_TRACE(deviceFailed);
        TearDown();
        SetUp();
        reach(PLAYER_PLAYING);
        if (deviceFailed) {
            player->post([](IAdaptiveStreamingPlayer::Listener& l) {
                ZVErr error(ZVErr_MC_OpenDeviceFailure);
                l.error(7, error.push(ZVErr_MC_StreamingFailure));
            });
            player->drainEvents();
        }
        control->close();
        const std::vector<std::string> calls = persistor->calls();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(deviceFailed ? std::string("end") : std::string("end "),
                  calls.back().substr(0, deviceFailed ? 3 : 4));
        EXPECT_EQ(deviceFailed, calls.back() == "end");
    }
}

// Subtitle notices: malformed data is one warning and no new download;
// any other failure starts the download again.
TEST_F(MediaControlTest, SubtitleFailures) {
    ASSERT_TRUE(openWith("A-fr", "", title()).ok());
    const std::shared_ptr<SubtitleManager::SubtitleListener> notices = subtitles->listener();
    ASSERT_TRUE(notices);
    listener->clear();
    subtitles->clear();
    ZVErr malformed(ZVErr_MalformedData);
    notices->error(malformed);
    EXPECT_EQ(std::vector<std::string>({"warning 0xF0010011"}), listener->events());
    EXPECT_TRUE(subtitles->calls().empty());
    notices->error(ZVErr(ZVErr_NetworkError));
    EXPECT_EQ(std::vector<std::string>({"start 0"}), subtitles->calls());
    notices->subtitleData("<p>hi</p>");
    xml::DfxpParser::Subtitle entry;
    entry.id = 3;
    notices->removeSubtitle(&entry);
    EXPECT_EQ("removeSubtitle 3", listener->events().back());
}

}  // namespace
}  // namespace mediacontrol
}  // namespace quorvex
