// The playback device over a recording playback group (the TV's group and
// players are not on this machine): what media control sees of it, and what
// the stream players see through the callbacks.

#include "PlaybackDevice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "DemuxHarness.h"
#include "ESPlayerCallback.h"
#include "PlaybackDeviceError.h"
#include "TitleFragments.h"

namespace quorvex {
namespace device {
namespace test {
namespace {

using esplayer::IElementaryStreamPlayer;
using esplayer::IPlaybackGroup;
using esplayer::Status;
using quorvex::test::titlePath;

class RecordingPlayer : public IElementaryStreamPlayer {
public:
    explicit RecordingPlayer(int32_t mediaType) : m_mediaType(mediaType) {}
    void flush() override { ++flushes; }
    void disable() override { disabled = true; }
    void enable() override {
        disabled = false;
        ++enables;
    }
    bool isDisabled() override { return disabled; }
    Status init(const esplayer::StreamPlayerInitData&, const std::shared_ptr<esplayer::IESPlayerCallback>&,
                esplayer::PlaybackGroupNative*) override {
        return esplayer::OK;
    }
    void close() override {}
    void korrimuxTask() override {}
    bool inputsAreExhausted() override { return false; }
    void beginFlush() override {}
    void endFlush() override {}
    int32_t getMediaType() override { return m_mediaType; }
    Rect setVideoWindow(const Rect& window, uint32_t) override { return window; }
    void underflowReporter() override {}
    void updatePlaybackPosition(int64_t&) override {}
    bool readyForPlaybackStart() override { return true; }

    bool disabled = false;
    int enables = 0;
    int flushes = 0;

private:
    const int32_t m_mediaType;
};

class RecordingGroup : public IPlaybackGroup {
public:
    Status createStreamPlayer(const esplayer::StreamPlayerInitData& data,
                              const std::shared_ptr<esplayer::IESPlayerCallback>& callback,
                              IElementaryStreamPlayer*& out) override {
        out = nullptr;
        const auto* media = data.mediaAttributes;
        if (media->mMediaType != 0) {
            videoFormats.push_back(media->mVideoAttributes->mFormat3D);
            videoCodec = media->mVideoAttributes->mCodecParam;
            maxWidth = data.maxVideoWidth;
        }
        Status status = esplayer::OK;
        if (!statuses.empty()) {
            status = statuses.front();
            statuses.erase(statuses.begin());
        }
        if (status != esplayer::OK) return status;
        players.emplace_back(new RecordingPlayer(int32_t(media->mMediaType)));
        callbacks.push_back(callback);
        out = players.back().get();
        return esplayer::OK;
    }
    void destroyStreamPlayer(IElementaryStreamPlayer*) override { ++destroyedPlayers; }
    bool setPixelAspectRatioInfo(const std::vector<esplayer::PixelAspectRatioInfo>& info) override {
        aspectRatios = info;
        return true;
    }
    bool setPlaybackState(PlaybackState next) override {
        if (next == PLAY && !ready) return false;
        state = next;
        return true;
    }
    PlaybackState getPlaybackState() override { return state; }
    void flush() override { ++flushes; }
    Rect setVideoWindow(const Rect& target, uint32_t) override { return target; }
    void bringVideoToFront(int32_t, int32_t) override {}
    void sendVideoToBack(int32_t, int32_t) override {}

    std::vector<Status> statuses;
    std::vector<std::unique_ptr<RecordingPlayer>> players;
    std::vector<std::shared_ptr<esplayer::IESPlayerCallback>> callbacks;
    std::vector<esplayer::Format3D> videoFormats;
    std::vector<esplayer::PixelAspectRatioInfo> aspectRatios;
    std::string videoCodec;
    uint32_t maxWidth = 0;
    PlaybackState state = PAUSE;
    bool ready = true;
    int flushes = 0;
    int destroyedPlayers = 0;
};

class RecordingManager : public esplayer::IElementaryStreamManager {
public:
    Status createPlaybackGroup(IPlaybackGroup*& out) override {
        if (refuse) return esplayer::OUT_OF_MEMORY;
        group.reset(new RecordingGroup());
        group->statuses = playerStatuses;
        out = group.get();
        ++created;
        return esplayer::OK;
    }
    void destroyPlaybackGroup(IPlaybackGroup*) override { ++destroyed; }

    std::unique_ptr<RecordingGroup> group;
    std::vector<Status> playerStatuses;
    bool refuse = false;
    int created = 0;
    int destroyed = 0;
};

struct Event {
    int32_t type;
    int64_t param1, param2;
    std::string message;
};

class PlaybackDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(quorvex::test::mediaTitles().empty()) << "mktitle.py failed";
        video = splitTitle(readFile(titlePath("v_main")));
        audio = splitTitle(readFile(titlePath("a_aac")));
        videoHeader.assign(video.header.begin(), video.header.end());
        audioHeader.assign(audio.header.begin(), audio.header.end());
    }

    std::vector<IPlaybackDevice::StreamInfo> streams(bool withHeader = true) {
        IPlaybackDevice::StreamInfo a, v1, v2;
        a.mediaType = 0;
        v1.mediaType = v2.mediaType = 1;
        v1.width = 160, v1.height = 90, v1.pixelAspectRatioX = v1.pixelAspectRatioY = 1;
        v2.width = 320, v2.height = 180, v2.pixelAspectRatioX = 4, v2.pixelAspectRatioY = 3;
        if (withHeader) v1.header = &videoHeader;
        return {a, v1, v2};
    }

    ZVErr open(bool withHeader = true) {
        uint32_t width = 0, height = 0;
        const ZVErr result = device->open(streams(withHeader), 0, width, height);
        maxWidth = width;
        maxHeight = height;
        return result;
    }

    std::vector<Event> events() {
        std::vector<Event> out;
        Event event;
        while (device->getEvent(event.type, event.param1, event.param2, event.message).ok())
            out.push_back(event);
        return out;
    }

    Mp4Demultiplexer::DataBlock block(const std::string& bytes, uint8_t& inUse, bool fragmentStart) {
        Mp4Demultiplexer::DataBlock b;
        b.data = reinterpret_cast<const uint8_t*>(bytes.data());
        b.size = uint32_t(bytes.size());
        b.flags = fragmentStart ? 1 : 0;
        inUse = 1;
        b.inUseFlag = &inUse;
        return b;
    }

    esplayer::IESPlayerCallback& callback(int mediaType) { return *manager->group->callbacks[mediaType]; }

    SplitTitle video, audio;
    std::vector<uint8_t> videoHeader, audioHeader;
    std::shared_ptr<RecordingManager> manager = std::make_shared<RecordingManager>();
    std::unique_ptr<PlaybackDevice> device{new PlaybackDevice(manager)};
    uint32_t maxWidth = 0, maxHeight = 0;
};

TEST_F(PlaybackDeviceTest, OpenBuildsGroupAndPlayersFromTheFirstVideoHeader) {
    ASSERT_TRUE(open().ok());
    EXPECT_EQ(320u, maxWidth);
    EXPECT_EQ(180u, maxHeight);
    RecordingGroup& group = *manager->group;
    ASSERT_EQ(2u, group.players.size());
    EXPECT_EQ(0, group.players[0]->getMediaType());
    EXPECT_EQ(0u, group.videoCodec.find("avc1.4d"));
    EXPECT_EQ(11u, group.videoCodec.size());
    EXPECT_EQ(320u, group.maxWidth);
    ASSERT_EQ(2u, group.aspectRatios.size());
    EXPECT_EQ(4u, group.aspectRatios[1].pixelAspectRatioX);
    int32_t type;
    int64_t p1, p2;
    std::string message;
    EXPECT_EQ(ZVErr_NotFound, device->getEvent(type, p1, p2, message).code());
    EXPECT_EQ(ZVErr_NotAllowed, device->reservedOperation().code());
}

TEST_F(PlaybackDeviceTest, OpenFailures) {
    // No video header: nothing is created.
    EXPECT_EQ(ZVErr_Bad, open(false).code());
    EXPECT_EQ(0, manager->created);

    manager->refuse = true;
    ZVErr refused = open();
    EXPECT_FALSE(refused.ok());
    auto error = std::dynamic_pointer_cast<PlaybackDeviceError>(refused.find(ZVErr_PlaybackDeviceError));
    ASSERT_TRUE(error);
    EXPECT_EQ(8, error->statusCode());
    EXPECT_EQ("createPlaybackGroup returns NULL", error->deviceSpecificErrorMsg());
    manager->refuse = false;

    manager->playerStatuses = {esplayer::OK, esplayer::INITIALIZATION_ERROR};
    ZVErr failed = open();
    EXPECT_FALSE(failed.ok());
    EXPECT_TRUE(failed.contains(ZVErr_Bad));
    error = std::dynamic_pointer_cast<PlaybackDeviceError>(failed.find(ZVErr_PlaybackDeviceError));
    ASSERT_TRUE(error);
    EXPECT_EQ("video ES player: createStreamPlayer() returns Status: 7", error->deviceSpecificErrorMsg());
    EXPECT_EQ(1, manager->destroyed);
    EXPECT_EQ(1, manager->group->destroyedPlayers);
}

TEST_F(PlaybackDeviceTest, PlayerThatCannotTakeCombinedMvcIsMadeAgainSplit) {
    manager->playerStatuses = {esplayer::OK, esplayer::MVC_COMBINED_NOT_SUPPORTED, esplayer::OK};
    ASSERT_TRUE(open().ok());
    EXPECT_EQ(std::vector<esplayer::Format3D>({esplayer::NOT_3D, esplayer::MVC_SPLIT}),
              manager->group->videoFormats);
}

TEST_F(PlaybackDeviceTest, TheBlockAfterTheThousandTwentyFourthWaits) {
    ASSERT_TRUE(open().ok());
    const std::string& fragment = video.fragments[0];
    std::vector<uint8_t> inUse(1025);
    std::vector<std::string> pieces;
    for (size_t i = 0; i < 1025; ++i) pieces.push_back(fragment.substr(i, 1));
    for (size_t i = 0; i < 1024; ++i)
        ASSERT_TRUE(device->feedDataBlock(block(pieces[i], inUse[i], i == 0), 1, 0, 1).ok()) << i;
    const std::string& last = pieces[1024];
    EXPECT_EQ(ZVErr_Pending, device->feedDataBlock(block(last, inUse[1024], false), 1, 0, 1).code());
    EXPECT_EQ(1, inUse[1024]);
    // Blocks of another stream and unknown streams.
    EXPECT_EQ(ZVErr_ArrayOutOfBoundary,
              device->feedDataBlock(block(last, inUse[1024], false), 3, 0, 1).code());
    EXPECT_EQ(ZVErr_ArrayOutOfBoundary,
              device->feedDataBlock(block(last, inUse[1024], false), 1, 1, 1).code());
    // The player takes the first sample: the blocks it used go back.
    MemoryWriter writer;
    ASSERT_EQ(esplayer::NO_SAMPLE_AVAILABLE, callback(1).getNextMediaSample(writer));
    EXPECT_EQ(0, inUse[0]);
    EXPECT_TRUE(device->feedDataBlock(block(last, inUse[1024], false), 1, 0, 1).ok());
    // The buffers of the queued blocks go with this test.
    device->close();
}

TEST_F(PlaybackDeviceTest, EndOfStreamMarksAndFlush) {
    ASSERT_TRUE(open().ok());
    uint8_t inUse = 0;
    const std::string bytes = video.fragments[0];
    ASSERT_TRUE(device->endOfStream(1).ok());
    EXPECT_EQ(ZVErr_NotAllowed, device->feedDataBlock(block(bytes, inUse, true), 1, 0, 1).code());
    EXPECT_TRUE(device->endOfStream(1).ok());
    // Audio is not affected.
    EXPECT_TRUE(device->feedDataBlock(block(bytes, inUse, true), 0, 0, 0).ok());
    ASSERT_TRUE(device->flush().ok());
    EXPECT_EQ(0, inUse);
    EXPECT_EQ(1, manager->group->flushes);
    EXPECT_TRUE(device->feedDataBlock(block(bytes, inUse, true), 1, 0, 1).ok());

    // Once the video player has reported its end, its blocks are dropped.
    callback(1).reportEndOfStream();
    uint8_t dropped = 0;
    EXPECT_TRUE(device->feedDataBlock(block(bytes, dropped, false), 1, 0, 1).ok());
    EXPECT_EQ(0, dropped);
    // The video end posts nothing; the audio end posts one event.
    callback(0).reportEndOfStream();
    callback(0).reportEndOfStream();
    const auto posted = events();
    ASSERT_EQ(1u, posted.size());
    EXPECT_EQ(IPlaybackDevice::EVENT_END_OF_STREAM, posted[0].type);
    // The buffers of the queued blocks go with this test.
    device->close();
}

TEST_F(PlaybackDeviceTest, PositionsAreThinnedToTheInterval) {
    ASSERT_TRUE(open().ok());
    for (int64_t pts : {-5, 120, 499, 500, 980, 1000, 700}) {
        int64_t value = pts;
        callback(1).updatePlaybackPosition(value);
        callback(0).updatePlaybackPosition(value);
    }
    std::vector<int64_t> positions;
    for (const Event& event : events()) {
        EXPECT_EQ(IPlaybackDevice::EVENT_POSITION_UPDATE, event.type);
        positions.push_back(event.param1);
    }
    EXPECT_EQ(std::vector<int64_t>({0, 500, 1000}), positions);
    // A flush starts thinning over.
    device->flush();
    int64_t back = 200;
    callback(1).updatePlaybackPosition(back);
    ASSERT_EQ(1u, events().size());
}

TEST_F(PlaybackDeviceTest, UnderflowReportedOnceUntilResumedFromPause) {
    ASSERT_TRUE(open().ok());
    callback(1).reportUnderflow();
    callback(1).reportUnderflow();
    EXPECT_EQ(1u, events().size());
    EXPECT_EQ(ZVErr_Bad, device->setPlaybackState(-1).code());
    manager->group->ready = false;
    EXPECT_EQ(ZVErr_NotReady, device->setPlaybackState(1).code());
    manager->group->ready = true;
    ASSERT_TRUE(device->setPlaybackState(1).ok());
    callback(1).reportUnderflow();
    EXPECT_EQ(1u, events().size());
}

TEST_F(PlaybackDeviceTest, EndOfStreamAndErrorsSurviveAFullQueue) {
    int32_t id = 16, capacity = 4;
    ASSERT_TRUE(device->control(1, id, capacity).ok());
    ASSERT_TRUE(open().ok());
    capacity = 64;
    device->control(1, id, capacity);
    for (int64_t pts = 0; pts < 4000; pts += 500) callback(1).updatePlaybackPosition(pts);
    callback(1).reportError(5, 0x84000000, "decoder");
    callback(0).reportEndOfStream();
    const auto posted = events();
    ASSERT_EQ(6u, posted.size());
    EXPECT_EQ(IPlaybackDevice::EVENT_ERROR, posted[4].type);
    EXPECT_EQ(5, posted[4].param1);
    EXPECT_EQ(0x84000000, posted[4].param2);
    EXPECT_EQ("decoder", posted[4].message);
    EXPECT_EQ(IPlaybackDevice::EVENT_END_OF_STREAM, posted[5].type);
}

TEST_F(PlaybackDeviceTest, ControlTunables) {
    struct Case {
        int32_t command, id, value;
        uint32_t result;
        int32_t read;
    };
    const Case cases[] = {
        {2, 15, 0, ZVErr_OK, 500},     {2, 16, 0, ZVErr_OK, 64},      {2, 17, 0, ZVErr_NotFound, 0},
        {1, 14, 3, ZVErr_NotFound, 3}, {3, 15, 0, ZVErr_NotFound, 0}, {0, 0, 0, ZVErr_OK, 0},
    };
    for (const auto& c : cases) {
        int32_t id = c.id, value = c.value;
        EXPECT_EQ(c.result, device->control(c.command, id, value).code()) << c.command << "/" << c.id;
        EXPECT_EQ(c.read, value) << c.command << "/" << c.id;
    }
    int32_t id = 16, value = 8;
    ASSERT_TRUE(device->control(1, id, value).ok());
    ASSERT_TRUE(open().ok());
    value = 64;
    device->control(1, id, value);
    int32_t interval = 15, zero = 0;
    device->control(1, interval, zero);
    for (int64_t pts = 0; pts < 20; ++pts) callback(1).updatePlaybackPosition(pts);
    zero = 500;
    device->control(1, interval, zero);
    EXPECT_EQ(8u, events().size());
}

TEST_F(PlaybackDeviceTest, StatisticsAddUpAndMinusOneMeansUnreported) {
    ASSERT_TRUE(open().ok());
    callback(1).updateDecodingStatistics(5, -1, 0, 1);
    callback(1).updateDecodingStatistics(2, 3, -1, -1);
    esplayer::DecoderCounters a, v;
    device->getStatistics(a, v);
    EXPECT_EQ(7, v.numDecoded);
    EXPECT_EQ(3, v.numSkipped);
    EXPECT_EQ(0, v.numReducedQualityDecodes);
    EXPECT_EQ(1, v.numDecoderErrors);
    EXPECT_EQ(-1, v.numRendered);
    EXPECT_EQ(-1, a.numDecoded);
}

TEST_F(PlaybackDeviceTest, CloseAndReopenHandBackQueuedBlocks) {
    ASSERT_TRUE(open().ok());
    std::vector<uint8_t> inUse(3);
    for (int i = 0; i < 3; ++i) device->feedDataBlock(block(video.fragments[i], inUse[i], true), 1, 0, 1);
    ASSERT_TRUE(open().ok());
    EXPECT_EQ(std::vector<uint8_t>(3, 0), inUse);
    // The new playback starts from its own blocks only.
    uint8_t fresh = 0;
    ASSERT_TRUE(device->feedDataBlock(block(video.fragments[0], fresh, true), 1, 0, 1).ok());
    MemoryWriter writer;
    EXPECT_EQ(esplayer::OK, callback(1).getNextMediaSample(writer));
    device->close();
    EXPECT_EQ(0, fresh);
}

TEST_F(PlaybackDeviceTest, DemultiplexerErrorsBecomeErrorEvents) {
    ASSERT_TRUE(open().ok());
    MemoryWriter writer;
    // A fragment cut off after 8 bytes of its first sample, then the next
    // fragment: that sample does not fit its fragment.
    const std::string& whole = video.fragments[0];
    const std::string truncated = whole.substr(0, whole.find("mdat") + 4 + 8);
    uint8_t a = 0, b = 0;
    ASSERT_TRUE(device->feedDataBlock(block(truncated, a, true), 1, 0, 1).ok());
    ASSERT_TRUE(device->feedDataBlock(block(video.fragments[1], b, true), 1, 0, 1).ok());
    Status status = callback(1).getNextMediaSample(writer);
    EXPECT_EQ(esplayer::STREAM_ERROR, status);
    const auto posted = events();
    ASSERT_EQ(1u, posted.size());
    EXPECT_EQ(IPlaybackDevice::EVENT_ERROR, posted[0].type);
    EXPECT_EQ(13, posted[0].param1);
    EXPECT_EQ(4, posted[0].param2);
    EXPECT_EQ("Mp4Demultiplexer::getNextSample() encountered an error.", posted[0].message);
    EXPECT_EQ(esplayer::OK, callback(1).getNextMediaSample(writer));
    // The buffers of the queued blocks go with this test.
    device->close();
}

TEST_F(PlaybackDeviceTest, NoSampleRequestRunsAcrossAFlush) {
    ASSERT_TRUE(open().ok());
    // Small blocks keep the player's requests busy inside the demultiplexer
    // while the flushes come.
    std::vector<std::string> pieces;
    std::vector<bool> starts;
    for (const std::string& fragment : video.fragments)
        for (size_t at = 0; at < fragment.size(); at += 64) {
            pieces.push_back(fragment.substr(at, 64));
            starts.push_back(at == 0);
        }
    std::vector<uint8_t> inUse(pieces.size());
    std::atomic<bool> stop{false};
    std::thread player([&] {
        MemoryWriter writer;
        while (!stop) {
            callback(1).getNextMediaSample(writer);
            if (writer.samples.size() > 64) writer.samples.clear();
        }
    });
    for (int round = 0; round < 100; ++round) {
        for (size_t i = 0; i < pieces.size(); ++i) {
            if (!device->feedDataBlock(block(pieces[i], inUse[i], starts[i]), 1, 0, 1).ok()) {
                inUse[i] = 0;  // refused: still ours
                break;
            }
        }
        device->flush();
        EXPECT_EQ(std::vector<uint8_t>(pieces.size(), 0), inUse);
    }
    stop = true;
    player.join();
    device->close();
}

TEST_F(PlaybackDeviceTest, ClosedCallbackAnswersNoSampleAndFlushAudioResetsAudioOnly) {
    ASSERT_TRUE(open().ok());
    auto& audioPlayer = *manager->group->players[0];
    callback(0).readyForPlaybackStart();
    EXPECT_EQ(1, audioPlayer.enables);
    ASSERT_TRUE(device->endOfStream(0).ok());
    ASSERT_TRUE(device->flushAudio().ok());
    EXPECT_EQ(1, audioPlayer.flushes);
    EXPECT_EQ(2, audioPlayer.enables);
    uint8_t inUse = 0;
    EXPECT_TRUE(device->feedDataBlock(block(audio.fragments[0], inUse, true), 0, 0, 0).ok());
    device->close();
    EXPECT_EQ(0, inUse);
}

}  // namespace
}  // namespace test
}  // namespace device
}  // namespace quorvex
