// The ES manager, the playback group and the audio and video stream players
// with their feeding loops, over a scripted player plug-in and a scripted
// sample source in place of the playback device's callbacks.

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>

#include "AudioESPlayerNative.h"
#include "CapturedOutput.h"
#include "ESManagerNative.h"
#include "PlaybackGroupNative.h"
#include "ScriptedPlayerPlugin.h"
#include "VideoESPlayerNative.h"
#include "VirtualClock.h"

namespace quorvex {
namespace device {
namespace test {
namespace {

using namespace esplayer;

struct ReportedError {
    int32_t category;
    uint64_t code;
    std::string message;
};

// What a stream's samples look like to its player: each step is handed out
// by one getNextMediaSample; an empty script answers `whenEmpty`, or an
// endless run of samples 20 ms apart when `endless` is set.
class ScriptedSource : public IESPlayerCallback {
public:
    enum Kind { SAMPLE, ENCRYPTED, NO_ATTRIBUTES, NO_AUDIO_ATTRIBUTES, STATUS };
    struct Step {
        Kind kind = SAMPLE;
        int64_t pts = 0;
        Status status = OK;
    };

    explicit ScriptedSource(uint32_t mediaType) : m_mediaType(mediaType), m_attributes(1) {
        m_attributes.audioAttributes().mCodecParam = "mp4a.40.2";
        m_attributes.videoAttributes().mCodecParam = "avc1.64001f";
    }

    void add(std::initializer_list<int64_t> times) {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (int64_t pts : times) m_steps.push_back(Step{SAMPLE, pts, OK});
    }
    void add(Step step) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_steps.push_back(step);
    }
    void setWhenEmpty(Status status) { m_whenEmpty = status; }
    void setEndless(bool endless) { m_endless = endless; }

    Status getNextMediaSample(ISampleWriter& writer) override {
        ++requests;
        Step step;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_steps.empty()) {
                if (!m_endless) return m_whenEmpty;
                step.pts = m_next += 20;
            } else {
                step = m_steps.front();
                m_steps.pop_front();
            }
        }
        if (step.kind == STATUS) return step.status;
        // The real parser reuses one record per stream the same way; every
        // sample here starts a fragment and so carries the stream's info.
        m_attributes.resetForSample(m_mediaType, NOT_3D);
        m_attributes.setMediaKind(m_mediaType);
        m_attributes.markNewMediaAttributes();
        m_attributes.setPTS(step.pts);
        m_attributes.setAlgorithmID(step.kind == ENCRYPTED ? 1 : 0);
        m_attributes.setSize(8, 0);
        // A media record that carries another stream's attributes only.
        if (step.kind == NO_AUDIO_ATTRIBUTES) m_attributes.setMediaKind(1);
        if (step.kind == NO_ATTRIBUTES) {
            // A source that answers OK without writing a sample.
            if (auto* packetWriter = dynamic_cast<IESPlayerEmp::IPacketWriter*>(&writer))
                packetWriter->reset();
            return OK;
        }
        writer.initSample(m_attributes);
        const std::string bytes = "pts" + std::to_string(step.pts);
        writer.write(reinterpret_cast<const uint8_t*>(bytes.data()), uint32_t(bytes.size()), 0);
        return OK;
    }
    Status getNextMediaSampleSize(uint32_t&, uint32_t) override { return NO_SAMPLE_AVAILABLE; }
    Status getNextMediaSampleDTS(int64_t&, int64_t&) override { return NO_SAMPLE_AVAILABLE; }
    void readyForPlaybackStart() override { ++readySignals; }
    void updatePlaybackPosition(int64_t&) override {}
    void reportUnderflow() override {
        ++underflows;
        underflowReported = true;
    }
    bool isUnderflowReported() override { return underflowReported; }
    void reportEndOfStream() override {
        ++endsOfStream;
        endOfStreamReported = true;
    }
    bool isEndOfStreamReported() override { return endOfStreamReported; }
    void reportError(int32_t category, uint64_t code, const std::string& message) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_errors.push_back({category, code, message});
    }
    void updateDecodingStatistics(int32_t, int32_t, int32_t, int32_t) override {}
    void updateRenderingStatistics(int32_t, int32_t, int32_t) override {}

    std::vector<ReportedError> errors() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_errors;
    }

    std::atomic<int> requests{0};
    std::atomic<int> readySignals{0};
    std::atomic<int> underflows{0};
    std::atomic<int> endsOfStream{0};
    std::atomic<bool> underflowReported{false};
    std::atomic<bool> endOfStreamReported{false};

private:
    std::mutex m_mutex;
    std::deque<Step> m_steps;
    std::vector<ReportedError> m_errors;
    std::atomic<Status> m_whenEmpty{NO_SAMPLE_AVAILABLE};
    std::atomic<bool> m_endless{false};
    int64_t m_next = 0;
    const uint32_t m_mediaType;
    SampleAttributes m_attributes;
};

std::vector<int64_t> times(const std::vector<PluginPacket>& packets) {
    std::vector<int64_t> out;
    for (const PluginPacket& packet : packets)
        if (!packet.endOfStream) out.push_back(packet.pts);
    return out;
}

class StreamPlayersTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(OK, manager->createPlaybackGroup(groupInterface));
        group = static_cast<PlaybackGroupNative*>(groupInterface);
        audioMedia.mMediaType = 0;
        audioMedia.mAudioAttributes = &audioAttributes;
        videoMedia.mMediaType = 1;
        videoMedia.mVideoAttributes = &videoAttributes;
    }

    Status create(MediaAttributes* media, std::shared_ptr<ScriptedSource> source,
                  IElementaryStreamPlayer*& player) {
        StreamPlayerInitData data;
        data.mediaAttributes = media;
        return group->createStreamPlayer(data, source, player);
    }
    IElementaryStreamPlayer* createAudio() {
        IElementaryStreamPlayer* player = nullptr;
        EXPECT_EQ(OK, create(&audioMedia, audio, player));
        return player;
    }
    IElementaryStreamPlayer* createVideo() {
        IElementaryStreamPlayer* player = nullptr;
        EXPECT_EQ(OK, create(&videoMedia, video, player));
        return player;
    }

    ScriptedPlayerPlugin plugin;
    std::unique_ptr<ESManagerNative> manager{new ESManagerNative};
    IPlaybackGroup* groupInterface = nullptr;
    PlaybackGroupNative* group = nullptr;
    AudioAttributes audioAttributes;
    VideoAttributes videoAttributes;
    MediaAttributes audioMedia, videoMedia;
    std::shared_ptr<ScriptedSource> audio = std::make_shared<ScriptedSource>(0);
    std::shared_ptr<ScriptedSource> video = std::make_shared<ScriptedSource>(1);
};

TEST_F(StreamPlayersTest, ConnectionsRegisterTheirCallersAndGroupInitialises) {
    createAudio();
    createVideo();
    const auto log = plugin.commands();
    const std::vector<std::string> head(log.begin(), log.begin() + 3);
    EXPECT_EQ(std::vector<std::string>({"1:SetESPlayerEmpCaller", "0:Init", "2:SetESPlayerEmpCaller"}), head);
    EXPECT_EQ(1, plugin.count("4:SetESPlayerEmpCaller"));
    EXPECT_EQ(1, plugin.count("3:SetESPlayerEmpCaller"));
    EXPECT_EQ(1, plugin.count("2:SetAudioStreamInfo"));
    EXPECT_EQ(1, plugin.count("2:SetVideoStreamInfo"));
}

TEST_F(StreamPlayersTest, PlayersThatCannotBeMade) {
    MediaAttributes noAudio, noVideo, combined, split;
    noVideo.mMediaType = 1;
    VideoAttributes combinedAttributes, splitAttributes;
    combinedAttributes.mFormat3D = MVC_COMBINED;
    splitAttributes.mFormat3D = MVC_SPLIT;
    combined.mMediaType = split.mMediaType = 1;
    combined.mVideoAttributes = &combinedAttributes;
    split.mVideoAttributes = &splitAttributes;
    struct Case {
        const char* name;
        MediaAttributes* media;
        Status expected;
    } cases[] = {
        {"no media attributes", nullptr, INITIALIZATION_ERROR},
        {"audio without audio attributes", &noAudio, INITIALIZATION_ERROR},
        {"video without video attributes", &noVideo, INITIALIZATION_ERROR},
        {"combined stereoscopic video", &combined, MVC_COMBINED_NOT_SUPPORTED},
        {"split stereoscopic video", &split, OK},
    };
    for (const Case& c : cases) {
        const int infos = plugin.count("2:SetVideoStreamInfo");
        IElementaryStreamPlayer* player = reinterpret_cast<IElementaryStreamPlayer*>(1);
        EXPECT_EQ(c.expected, create(c.media, video, player)) << c.name;
        EXPECT_EQ(c.expected == OK, player != nullptr) << c.name;
        // Nothing reaches the plug-in for a stream that is refused.
        EXPECT_EQ(infos + (c.expected == OK ? 1 : 0), plugin.count("2:SetVideoStreamInfo")) << c.name;
        if (player) group->destroyStreamPlayer(player);
    }
    // Pointers the group does not hold are ignored, as the manager ignores
    // groups it does not hold.
    group->destroyStreamPlayer(reinterpret_cast<IElementaryStreamPlayer*>(&noAudio));
    manager->destroyPlaybackGroup(reinterpret_cast<IPlaybackGroup*>(&noAudio));
}

TEST_F(StreamPlayersTest, PlaysOnlyWhenEveryPlayerIsReadyAndKeepsTheQueueDepths) {
    audio->add({0, 20, 40, 60, 80, 100, 120, 140});
    video->add({0, 40, 80, 120, 160, 200, 240});
    IElementaryStreamPlayer* audioPlayer = createAudio();
    createVideo();

    // Nothing drains the plug-in's queues: the loops stop at 5 and 4.
    ASSERT_TRUE(plugin.waitFor([&] { return audio->readySignals == 1 && video->readySignals == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(std::vector<int64_t>({0, 20, 40, 60, 80}), times(plugin.packets(4)));
    EXPECT_EQ(std::vector<int64_t>({0, 40, 80, 120}), times(plugin.packets(3)));
    EXPECT_EQ(1, audio->readySignals);
    EXPECT_TRUE(audioPlayer->readyForPlaybackStart());

    EXPECT_TRUE(group->setPlaybackState(IPlaybackGroup::PLAY));
    EXPECT_TRUE(group->setPlaybackState(IPlaybackGroup::PLAY));
    EXPECT_EQ(1, plugin.count("2:Play"));
    EXPECT_EQ(IPlaybackGroup::PLAY, group->getPlaybackState());
    EXPECT_EQ(ReferenceClockNative::NORMAL_SPEED, group->referenceClock()->getSpeed());
    // Playing drains the queues: the rest follows.
    ASSERT_TRUE(
        plugin.waitFor([&] { return plugin.packets(4).size() == 8 && plugin.packets(3).size() == 7; }));

    EXPECT_TRUE(group->setPlaybackState(IPlaybackGroup::PAUSE));
    EXPECT_TRUE(group->setPlaybackState(IPlaybackGroup::PAUSE));
    EXPECT_EQ(1, plugin.count("2:Pause"));
    EXPECT_EQ(0u, group->referenceClock()->getSpeed());
}

TEST_F(StreamPlayersTest, PlayIsRefusedWhileAPlayerIsNotReady) {
    // The plug-in never takes the audio stream's info: audio is never ready.
    plugin.refuse("SetAudioStreamInfo");
    audio->add({0, 20, 40, 60, 80, 100});
    createAudio();
    createVideo();
    ASSERT_TRUE(plugin.waitFor([&] { return plugin.packets(4).size() >= 5; }));
    group->referenceClock()->setSpeed(7);
    EXPECT_FALSE(group->setPlaybackState(IPlaybackGroup::PLAY));
    EXPECT_EQ(0, plugin.count("2:Play"));
    EXPECT_EQ(IPlaybackGroup::PAUSE, group->getPlaybackState());
    EXPECT_EQ(7u, group->referenceClock()->getSpeed());
}

TEST_F(StreamPlayersTest, FlushHandshakeAgainstTheFeedingLoops) {
    audio->setEndless(true);
    video->setEndless(true);
    plugin.setDraining(true);
    createAudio();
    createVideo();
    ASSERT_TRUE(
        plugin.waitFor([&] { return plugin.packets(3).size() >= 4 && plugin.packets(4).size() >= 5; }));
    for (int round = 0; round < 5; ++round) {
        group->referenceClock()->updateCurrPresentationTime(1000);
        group->referenceClock()->updateAudioPresentationTime(1000);
        group->referenceClock()->updateVideoPresentationTime(1000);
        const int videoFlushes = plugin.count("3:Flush");
        const int audioFlushes = plugin.count("4:Flush");
        group->flush();
        // Each loop flushed its own connection once per group flush.
        EXPECT_EQ(videoFlushes + 1, plugin.count("3:Flush"));
        EXPECT_EQ(audioFlushes + 1, plugin.count("4:Flush"));
        EXPECT_EQ(-1, group->referenceClock()->getCurrPresentationTime());
        EXPECT_EQ(-1, group->referenceClock()->getAudioPresentationTime());
        EXPECT_EQ(-1, group->referenceClock()->getVideoPresentationTime());
        EXPECT_EQ(0u, group->referenceClock()->getSpeed());
        // Feeding starts afresh after each flush.
        const size_t videoPackets = plugin.packets(3).size();
        const size_t audioPackets = plugin.packets(4).size();
        ASSERT_TRUE(plugin.waitFor([&] {
            return plugin.packets(3).size() > videoPackets && plugin.packets(4).size() > audioPackets;
        })) << round;
    }
    // No packet between a loop's flush and the end of the group's flush:
    // the last flush of each connection is followed by packets only after
    // the group let the loops go on.
    plugin.mark("end");
    manager.reset();
}

TEST_F(StreamPlayersTest, VideoEndsWithOneNullPacketRetriedUntilTaken) {
    plugin.refuseTimes("SubmitPacketVideoEndOfStream", 2);
    video->add({0, 40});
    video->setWhenEmpty(END_OF_STREAM);
    IElementaryStreamPlayer* player = createVideo();
    ASSERT_TRUE(plugin.waitFor([&] { return plugin.count("3:SubmitPacketVideoEndOfStream") == 3; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(3, plugin.count("3:SubmitPacketVideoEndOfStream"));
    const auto packets = plugin.packets(3);
    ASSERT_EQ(3u, packets.size());
    EXPECT_TRUE(packets[2].endOfStream);
    // The loop stops asking for samples after the end.
    const int requests = video->requests;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(requests, video->requests);
    EXPECT_TRUE(player->readyForPlaybackStart());
    EXPECT_EQ(1, video->readySignals);

    // Reported as the end of stream once, never as an underflow.
    ASSERT_TRUE(group->setPlaybackState(IPlaybackGroup::PLAY));
    player->underflowReporter();
    player->underflowReporter();
    EXPECT_EQ(1, video->endsOfStream);
    EXPECT_EQ(0, video->underflows);

    // A flush lets the loop feed and end again.
    video->add({500});
    group->flush();
    ASSERT_TRUE(plugin.waitFor([&] { return plugin.count("3:SubmitPacketVideoEndOfStream") == 4; }));
}

TEST_F(StreamPlayersTest, AudioThatEndsBeforeAnyPacketSignalsReadyButIsNotReady) {
    audio->setWhenEmpty(END_OF_STREAM);
    IElementaryStreamPlayer* player = createAudio();
    ASSERT_TRUE(plugin.waitFor([&] { return audio->readySignals == 1; }));
    EXPECT_FALSE(player->readyForPlaybackStart());
    EXPECT_EQ(1, audio->readySignals);
    // The audio loop goes on asking after its end.
    const int requests = audio->requests;
    ASSERT_TRUE(plugin.waitFor([&] { return audio->requests > requests + 1; }));
}

TEST_F(StreamPlayersTest, UnderflowOnlyWhilePlayingAndNotDisabled) {
    IElementaryStreamPlayer* player = createVideo();
    video->add({0});
    ASSERT_TRUE(
        plugin.waitFor([&] { return plugin.packets(3).size() == 1 && player->inputsAreExhausted(); }));
    player->underflowReporter();
    EXPECT_EQ(0, video->underflows) << "paused";
    ASSERT_TRUE(group->setPlaybackState(IPlaybackGroup::PLAY));
    player->disable();
    player->underflowReporter();
    EXPECT_EQ(0, video->underflows) << "disabled";
    player->enable();
    player->underflowReporter();
    player->underflowReporter();
    EXPECT_EQ(1, video->underflows);
    EXPECT_EQ(0, video->endsOfStream);
}

struct ErrorCase {
    const char* name;
    int32_t mediaType;
    ScriptedSource::Step step;
    bool queueNeverReady;
    int32_t category;
    uint64_t code;
    const char* message;
};

TEST_F(StreamPlayersTest, ErrorsAreReportedOnceAndTheLoopIdles) {
    const ErrorCase cases[] = {
        {"audio stream error",
         0,
         {ScriptedSource::STATUS, 0, STREAM_ERROR},
         false,
         4,
         0x60000000,
         "IESPlayerCallback::getNextMediaSample() returns STREAM_ERROR."},
        {"video stream error",
         1,
         {ScriptedSource::STATUS, 0, STREAM_ERROR},
         false,
         4,
         0x80000000,
         "IESPlayerCallback::getNextMediaSample() returns STREAM_ERROR."},
        {"audio without sample attributes",
         0,
         {ScriptedSource::NO_ATTRIBUTES, 0, OK},
         false,
         4,
         0x60000000,
         "ISampleAttributes error in AudioESPlayerNative."},
        {"encrypted audio",
         0,
         {ScriptedSource::ENCRYPTED, 0, OK},
         false,
         12,
         0x48000000,
         "Decryption error in AudioESPlayerNative."},
        {"audio without audio attributes",
         0,
         {ScriptedSource::NO_AUDIO_ATTRIBUTES, 0, OK},
         false,
         4,
         0x60000000,
         "No AudioAttributes in AudioESPlayerNative."},
        {"audio queue never ready", 0, {}, true, 8, 0x40000000, "It cannot send sendReadyForPlaybackStart."},
        {"video queue never ready", 1, {}, true, 8, 0x84000000, "It cannot send sendReadyForPlaybackStart."},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        plugin.refuse("GetNumberOfPacketsInPktQueue", c.queueNeverReady);
        auto source = std::make_shared<ScriptedSource>(uint32_t(c.mediaType));
        if (!c.queueNeverReady) source->add(c.step);
        source->add({100, 120});
        IElementaryStreamPlayer* player = nullptr;
        ASSERT_EQ(OK, create(c.mediaType == 0 ? &audioMedia : &videoMedia, source, player));
        ASSERT_TRUE(plugin.waitFor([&] { return !source->errors().empty(); }));
        const int requests = source->requests;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const auto errors = source->errors();
        ASSERT_EQ(1u, errors.size());
        EXPECT_EQ(c.category, errors[0].category);
        EXPECT_EQ(c.code, errors[0].code);
        EXPECT_EQ(c.message, errors[0].message);
        // Idle: no more samples are pulled, yet a flush is still answered.
        EXPECT_EQ(requests, source->requests);
        player->beginFlush();
        player->endFlush();
        EXPECT_EQ(requests, source->requests);
        EXPECT_TRUE(source->errors().size() == 1);
        group->destroyStreamPlayer(player);
    }
    plugin.refuse("GetNumberOfPacketsInPktQueue", false);
}

TEST_F(StreamPlayersTest, AudioOnlyFlushDropsLateSamples) {
    struct Case {
        const char* name;
        bool flushAudioTaken;
        bool positionKnown;
        std::vector<int64_t> samples;
        std::vector<int64_t> expected;
        // The console's lines on dropped samples so far: one for each run
        // of them, told once audio reaches the position or, when it never
        // does, at the next flush.
        size_t skipLines;
    } cases[] = {
        {"samples before the position are dropped", true, true, {900, 950, 1000, 1050}, {1000, 1050}, 1},
        {"a refused audio flush drops nothing", false, true, {900, 950}, {900, 950}, 1},
        {"every sample before the position", true, true, {900, 950}, {}, 1},
        // The position of the flush before must not count for this one.
        {"an unknown position drops nothing", true, false, {100, 200}, {100, 200}, 2},
    };
    // The console, where this test's own failures go too while it is read:
    // they are shown once it is given back.
    std::optional<quorvex::test::CapturedOutput> console(std::in_place);
    std::vector<size_t> skipLines;
    plugin.setDraining(true);
    plugin.setPosition(1000);
    IElementaryStreamPlayer* player = createAudio();
    size_t seen = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        plugin.refuse("FlushAudio", !c.flushAudioTaken);
        plugin.refuse("GetCurrentPosition", !c.positionKnown);
        player->flush();
        const int requests = audio->requests;
        for (int64_t pts : c.samples) audio->add({pts});
        // One request past the last sample: that sample has been handled.
        ASSERT_TRUE(plugin.waitFor([&] { return audio->requests > requests + int(c.samples.size()); }));
        const std::vector<int64_t> all = times(plugin.packets(4));
        EXPECT_EQ(c.expected, std::vector<int64_t>(all.begin() + seen, all.end()));
        seen = all.size();
        skipLines.push_back(console->linesWith("skipped by AUDIO LATE"));
    }
    const size_t told = console->linesWith("2 packets skipped by AUDIO LATE, [900] to [950] < [1000]");
    const std::string text = console->text();
    console.reset();
    std::vector<size_t> expected;
    for (const Case& c : cases) expected.push_back(c.skipLines);
    EXPECT_EQ(expected, skipLines);
    EXPECT_EQ(2u, told);
    if (HasFailure()) std::printf("the console said:\n%s", text.c_str());
    EXPECT_TRUE(audio->errors().empty());
}

TEST_F(StreamPlayersTest, PlaybackPendingEndsWhenAudioFlowsOrEnds) {
    audio->add({0, 20, 40, 60, 80});
    AudioESPlayerNative* player = static_cast<AudioESPlayerNative*>(createAudio());
    ASSERT_TRUE(plugin.waitFor([&] { return player->readyForPlaybackStart(); }));
    ASSERT_TRUE(plugin.waitFor([&] { return audio->readySignals == 1; }));
    ASSERT_TRUE(group->setPlaybackState(IPlaybackGroup::PLAY));

    // An audio-only flush while playing holds underflows back...
    player->flush();
    EXPECT_TRUE(player->playbackPending());
    ASSERT_TRUE(player->inputsAreExhausted());
    player->underflowReporter();
    EXPECT_EQ(0, audio->underflows);
    // ...until audio flows again.
    audio->add({100});
    ASSERT_TRUE(plugin.waitFor([&] { return !player->playbackPending(); }));

    // A stream that ends right after the audio flush still reports its end.
    player->flush();
    EXPECT_TRUE(player->playbackPending());
    audio->setWhenEmpty(END_OF_STREAM);
    ASSERT_TRUE(plugin.waitFor([&] { return !player->playbackPending(); }));
    player->underflowReporter();
    EXPECT_EQ(1, audio->endsOfStream);
}

TEST_F(StreamPlayersTest, FlushAndCloseWaitsAreBoundedAndEndInAnError) {
    quorvex::test::VirtualClock clock;
    IElementaryStreamPlayer* player = createVideo();
    // The plug-in stops answering in the middle of the loop's flush.
    plugin.block("Flush");
    std::atomic<bool> flushed{false};
    std::thread flusher([&] {
        player->beginFlush();
        player->endFlush();
        flushed = true;
    });
    ASSERT_TRUE(plugin.waitFor([&] { return plugin.count("3:Flush") == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(flushed);
    // Time runs out for the caller, not for the plug-in.
    ASSERT_TRUE(plugin.waitFor([&] {
        clock.advance(1000);
        return flushed.load();
    }));
    flusher.join();
    auto errors = video->errors();
    ASSERT_EQ(1u, errors.size());
    EXPECT_EQ(ESPlayerNative::LOOP_STUCK_CATEGORY, errors[0].category);
    EXPECT_EQ(ESPlayerNative::LOOP_STUCK_CODE, errors[0].code);

    // The same for close while the loop hangs in the plug-in.
    std::atomic<bool> closed{false};
    std::thread closer([&] {
        player->close();
        closed = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(closed);
    ASSERT_TRUE(plugin.waitFor([&] {
        clock.advance(1000);
        return closed.load();
    }));
    closer.join();
    ASSERT_EQ(2u, video->errors().size());
    // Once the plug-in answers again the loop sees the close request and
    // the player can go.
    plugin.release();
    group->destroyStreamPlayer(player);
}

TEST_F(StreamPlayersTest, AFlushGivenUpOnDoesNotStopTheLoopLater) {
    quorvex::test::VirtualClock clock;
    video->setEndless(true);
    plugin.setDraining(true);
    IElementaryStreamPlayer* player = createVideo();
    plugin.block("Flush");
    std::thread flusher([&] {
        player->beginFlush();
        player->endFlush();
    });
    ASSERT_TRUE(plugin.waitFor([&] { return plugin.count("3:Flush") == 1; }));
    ASSERT_TRUE(plugin.waitFor([&] {
        clock.advance(1000);
        return !video->errors().empty();
    }));
    flusher.join();
    plugin.release();
    // The loop comes back from the late flush and feeds on.
    const size_t packets = plugin.packets(3).size();
    ASSERT_TRUE(plugin.waitFor([&] { return plugin.packets(3).size() > packets + 2; }));
}

TEST_F(StreamPlayersTest, VideoWindowGoesThroughTheGroup) {
    const IPlaybackGroup::Rect target{10, 20, 640, 360};
    // No video player: the request comes back unchanged, the plug-in is not
    // asked.
    IPlaybackGroup::Rect result = group->setVideoWindow(target, 0);
    EXPECT_EQ(640, result.width);
    EXPECT_EQ(0, plugin.count("2:SetOutputArea"));

    IElementaryStreamPlayer* player = createVideo();
    result = group->setVideoWindow(target, 0);
    EXPECT_EQ(360, result.height);
    plugin.refuse("SetOutputArea");
    result = group->setVideoWindow(IPlaybackGroup::Rect{0, 0, 1920, 1080}, 0);
    EXPECT_EQ(640, result.width) << "the window the plug-in last took";
    EXPECT_EQ(0, player->setVideoWindow(target, 0).width);
}

TEST_F(StreamPlayersTest, PixelAspectRatiosGoToTheGroupConnection) {
    EXPECT_FALSE(group->setPixelAspectRatioInfo({}));
    EXPECT_TRUE(group->setPixelAspectRatioInfo({PixelAspectRatioInfo{1920, 1080, 1, 1}}));
    EXPECT_EQ(1, plugin.count("2:SetPixelAspectRatioInfo"));
}

TEST(StreamPlayersWithoutPluginTest, EveryoneGoesOnWithoutAConnection) {
    // No connection can be made at all.
    IESPlayerEmp::setFactory([] { return std::unique_ptr<IESPlayerEmp>(); });
    struct Restore {
        ~Restore() { IESPlayerEmp::setFactory(nullptr); }
    } restore;
    ESManagerNative manager;
    IPlaybackGroup* group = nullptr;
    ASSERT_EQ(OK, manager.createPlaybackGroup(group));
    AudioAttributes audioAttributes;
    VideoAttributes videoAttributes;
    MediaAttributes audioMedia, videoMedia;
    audioMedia.mAudioAttributes = &audioAttributes;
    videoMedia.mMediaType = 1;
    videoMedia.mVideoAttributes = &videoAttributes;
    auto source = std::make_shared<ScriptedSource>(0);
    StreamPlayerInitData data;
    IElementaryStreamPlayer* player = nullptr;
    data.mediaAttributes = &videoMedia;
    EXPECT_EQ(INITIALIZATION_ERROR, group->createStreamPlayer(data, source, player));
    data.mediaAttributes = &audioMedia;
    ASSERT_EQ(OK, group->createStreamPlayer(data, source, player));
    // The audio loop ended at once; a flush must not wait for it.
    group->flush();
    EXPECT_FALSE(group->setPlaybackState(IPlaybackGroup::PLAY)) << "audio never becomes ready";
    EXPECT_FALSE(group->setPixelAspectRatioInfo({PixelAspectRatioInfo{}}));
}

}  // namespace
}  // namespace test
}  // namespace device
}  // namespace quorvex
