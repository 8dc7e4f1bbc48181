// The whole playback road below media control: the playback device, the
// ES manager, group and players, the plug-in adapter and the simulated TV
// player in its own process. A title made at test time goes in as blocks
// of random sizes; what the TV received must decode like the source.

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>
#include <thread>
#include <tuple>

#include "ESManagerNative.h"
#include "PlaybackDevice.h"
#include "PlayerSimulator.h"
#include "TitleFragments.h"

namespace quorvex {
namespace device {
namespace test {
namespace {

using quorvex::test::titlePath;

// The frames of an ADTS stream without their headers; false when the
// stream does not parse.
bool adtsPayloads(const std::string& adts, std::vector<std::string>& frames) {
    size_t at = 0;
    while (at + 7 <= adts.size()) {
        if (uint8_t(adts[at]) != 0xFF || (uint8_t(adts[at + 1]) & 0xF0) != 0xF0) return false;
        const size_t header = (adts[at + 1] & 1) ? 7 : 9;
        const size_t length = (size_t(uint8_t(adts[at + 3]) & 3) << 11) |
                              (size_t(uint8_t(adts[at + 4])) << 3) | (uint8_t(adts[at + 5]) >> 5);
        if (length < header || at + length > adts.size()) return false;
        frames.push_back(adts.substr(at + header, length - header));
        at += length;
    }
    return at == adts.size();
}

class DeviceOnPlayerSimulatorTest : public PlayerSimulatorTest {
protected:
    void TearDown() override {
        device.reset();
        manager.reset();
        PlayerSimulatorTest::TearDown();
    }

    // Queues one piece, waiting while the device's list is full.
    bool feed(int mediaType, const std::string& piece, uint32_t startTime, bool fragmentStart) {
        storage.push_back(piece);
        inUse.push_back(1);
        Mp4Demultiplexer::DataBlock block;
        block.mediaType = mediaType;
        block.data = reinterpret_cast<const uint8_t*>(storage.back().data());
        block.size = block.bufferLength = uint32_t(piece.size());
        block.startTime = startTime;
        block.flags = fragmentStart ? Mp4Demultiplexer::DataBlock::FRAGMENT_START : 0;
        block.inUseFlag = &inUse.back();
        for (int tries = 0; tries < 2000; ++tries) {
            const ZVErr fed = device->feedDataBlock(block, mediaType == 0 ? 0 : 1, 0, mediaType);
            if (fed.ok()) return true;
            if (fed.code() != ZVErr_Pending) return false;
            // Media control starts playback as soon as the device can.
            device->setPlaybackState(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    // A fragment in pieces of 1 to 3 bytes and of up to 4 KiB, so that
    // box fields and NAL lengths fall across blocks.
    bool feedFragment(int mediaType, const std::string& fragment, uint32_t startTime) {
        size_t at = 0;
        while (at < fragment.size()) {
            const size_t size = random() % 3 == 0 ? 1 + random() % 3 : 1 + random() % 4096;
            const std::string piece = fragment.substr(at, size);
            if (!feed(mediaType, piece, startTime, at == 0)) return false;
            at += piece.size();
        }
        return true;
    }

    // The device opened on v_bframes and a_aac, both headers given.
    void openTitle() {
        manager = std::make_shared<esplayer::ESManagerNative>();
        device.reset(new PlaybackDevice(manager));
        video = splitTitle(readFile(titlePath("v_bframes")));
        audio = splitTitle(readFile(titlePath("a_aac")));
        IPlaybackDevice::StreamInfo a, v;
        a.mediaType = 0;
        v.mediaType = 1;
        v.width = 320, v.height = 180, v.pixelAspectRatioX = v.pixelAspectRatioY = 1;
        videoHeader.assign(video.header.begin(), video.header.end());
        audioHeader.assign(audio.header.begin(), audio.header.end());
        v.header = &videoHeader;
        uint32_t width = 0, height = 0;
        ASSERT_TRUE(device->open({a, v}, 0, width, height).ok());
        ASSERT_TRUE(device->feedStreamHeader(audioHeader, 0, 0, 0).ok());
    }
    std::vector<std::tuple<int32_t, int64_t, int64_t, std::string>> events() {
        std::vector<std::tuple<int32_t, int64_t, int64_t, std::string>> out;
        int32_t type;
        int64_t p1, p2;
        std::string message;
        while (device->getEvent(type, p1, p2, message).ok()) out.emplace_back(type, p1, p2, message);
        return out;
    }

    SplitTitle video, audio;
    std::vector<uint8_t> videoHeader, audioHeader;
    std::mt19937 random{20261217};
    std::shared_ptr<esplayer::ESManagerNative> manager;
    std::unique_ptr<PlaybackDevice> device;
    std::deque<std::string> storage;
    std::deque<uint8_t> inUse;
};

TEST_F(DeviceOnPlayerSimulatorTest, TitleInRandomBlocksDecodesLikeTheSourceAndEnds) {
    ASSERT_FALSE(quorvex::test::mediaTitles().empty()) << "mktitle.py failed";
    openTitle();
    const auto videoPackets = probePackets(titlePath("v_bframes"));
    const auto audioPackets = probePackets(titlePath("a_aac"));

    std::vector<uint32_t> videoTimes, audioTimes;
    for (const auto& packet : videoPackets)
        if (packet.key) videoTimes.push_back(uint32_t(std::max<int64_t>(0, packet.ptsMs)));
    ASSERT_EQ(video.fragments.size(), videoTimes.size());
    size_t index = 0;
    for (const std::string& fragment : audio.fragments) {
        audioTimes.push_back(
            index < audioPackets.size() ? uint32_t(std::max<int64_t>(0, audioPackets[index].ptsMs)) : 0);
        index += readBE32(fragment, fragment.find("trun") + 8);
    }
    // Audio and video interleaved as media control downloads them.
    for (size_t f = 0; f < std::max(video.fragments.size(), audio.fragments.size()); ++f) {
        if (f < video.fragments.size()) {
            ASSERT_TRUE(feedFragment(1, video.fragments[f], videoTimes[f]));
        }
        if (f < audio.fragments.size()) {
            ASSERT_TRUE(feedFragment(0, audio.fragments[f], audioTimes[f]));
        }
    }
    ASSERT_TRUE(device->endOfStream(0).ok());
    ASSERT_TRUE(device->endOfStream(1).ok());
    ASSERT_TRUE(eventually([&] { return device->setPlaybackState(1).ok(); }, 10000));

    // Media control's event thread: positions and one end of stream.
    std::vector<int64_t> positions;
    bool ended = false;
    ASSERT_TRUE(eventually(
        [&] {
            int32_t type;
            int64_t p1, p2;
            std::string message;
            while (device->getEvent(type, p1, p2, message).ok()) {
                EXPECT_NE(IPlaybackDevice::EVENT_ERROR, type) << message;
                if (type == IPlaybackDevice::EVENT_POSITION_UPDATE) positions.push_back(p1);
                if (type == IPlaybackDevice::EVENT_END_OF_STREAM) ended = true;
            }
            return ended;
        },
        30000));
    EXPECT_FALSE(positions.empty());
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
    EXPECT_EQ("", report());
    device->close();
    EXPECT_TRUE(std::all_of(inUse.begin(), inUse.end(), [](uint8_t flag) { return flag == 0; }));

    const std::string dump = simulator.dumpFolder();
    EXPECT_EQ(frameMd5({"-i", titlePath("v_bframes")}),
              frameMd5({"-f", "h264", "-i", dump + "/video0.h264"}));
    // The TV received each picture with the source's presentation time.
    std::vector<int64_t> expectedPts, receivedPts;
    for (const auto& packet : videoPackets) expectedPts.push_back(packet.ptsMs);
    std::istringstream log(readFile(dump + "/pts.log"));
    for (std::string kind, value; log >> kind >> value;)
        if (kind == "V") receivedPts.push_back(std::atoll(value.c_str()));
    std::sort(expectedPts.begin(), expectedPts.end());
    std::sort(receivedPts.begin(), receivedPts.end());
    EXPECT_EQ(expectedPts, receivedPts);
    // Audio before the first video picture is dropped; the rest reached the
    // TV byte for byte, each frame behind its ADTS header. (Its decoded
    // frames differ from the source's, as a decoder's noise generator does
    // not start where the source's did.)
    // The source's frames in ADTS as ffmpeg writes them, as reference.
    const std::string source =
        quorvex::test::runCommand(
            {"ffmpeg", "-v", "error", "-nostdin", "-i", titlePath("a_aac"), "-c", "copy", "-f", "adts", "-"})
            .output;
    std::vector<std::string> sent, expected;
    ASSERT_TRUE(adtsPayloads(readFile(dump + "/audio.aac"), sent));
    ASSERT_TRUE(adtsPayloads(source, expected));
    ASSERT_EQ(audioPackets.size(), expected.size());
    ASSERT_LE(sent.size(), expected.size());
    EXPECT_GE(sent.size() + 5, expected.size());
    EXPECT_TRUE(std::equal(sent.rbegin(), sent.rend(), expected.rbegin()));
}

TEST_F(DeviceOnPlayerSimulatorTest, PlayerErrorEventsBecomeDeviceErrors) {
    ASSERT_FALSE(quorvex::test::mediaTitles().empty()) << "mktitle.py failed";
    openTitle();
    struct Case {
        const char* caller;
        const char* number;
        int64_t category;
        int64_t code;
        const char* message;
    } cases[] = {
        {"3", "3", 6, 0x80000000, "MEDIA_ERROR_VIDEO_CODEC"},
        {"3", "5", 4, 0xA0000000, "MEDIA_ERROR_VIDEO_DATA"},
        {"4", "9", 6, 0x80000000, "MEDIA_ERROR_AUDIO_CODEC"},
        {"4", "10", 4, 0xA0000000, "MEDIA_ERROR_AUDIO_DATA"},
        {"4", "11", 5, 0x84000000, "MEDIA_ERROR_AUDIO_INPUT"},
        {"3", "22", 12, 0x88000000, "MEDIA_ERROR_DECRYPT"},
        {"3", "7", 8, 0x80000000, "MEDIA_ERROR_UNKNOWN"},
        {"4", "abc", 8, 0x80000000, "MEDIA_ERROR_UNKNOWN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        ASSERT_EQ("T", simulator.control({"raise", c.caller, "300036", c.number}));
        std::vector<std::tuple<int32_t, int64_t, int64_t, std::string>> posted;
        ASSERT_TRUE(eventually([&] {
            for (const auto& event : events()) posted.push_back(event);
            return !posted.empty();
        }));
        ASSERT_EQ(1u, posted.size());
        EXPECT_EQ(IPlaybackDevice::EVENT_ERROR, std::get<0>(posted[0]));
        EXPECT_EQ(c.category, std::get<1>(posted[0]));
        EXPECT_EQ(c.code, std::get<2>(posted[0]));
        EXPECT_NE(std::string::npos, std::get<3>(posted[0]).find(c.message)) << std::get<3>(posted[0]);
    }
}

TEST_F(DeviceOnPlayerSimulatorTest, PauseHoldsTheTitleAndAFullQueueHoldsTheFeeding) {
    ASSERT_FALSE(quorvex::test::mediaTitles().empty()) << "mktitle.py failed";
    // The TV takes nothing: both queues fill up and stay full.
    ASSERT_TRUE(simulator.set("stuck", "1"));
    openTitle();
    for (size_t f = 0; f < 3; ++f) {
        ASSERT_TRUE(feedFragment(1, video.fragments[f], 0));
        ASSERT_TRUE(feedFragment(0, audio.fragments[f], 0));
    }
    ASSERT_TRUE(eventually([&] { return device->setPlaybackState(1).ok(); }, 10000));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The loops keep the queues at their depths and no more.
    int videoDepth = -1, audioDepth = -1;
    std::istringstream(simulator.control({"state"})) >> videoDepth >> audioDepth;
    EXPECT_EQ(4, videoDepth);
    EXPECT_EQ(5, audioDepth);

    // Paused and let go: the TV plays on once resumed, reporting positions.
    ASSERT_TRUE(device->setPlaybackState(0).ok());
    ASSERT_TRUE(simulator.set("stuck", "0"));
    events();
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    for (const auto& event : events()) EXPECT_NE(IPlaybackDevice::EVENT_END_OF_STREAM, std::get<0>(event));
    ASSERT_TRUE(device->setPlaybackState(1).ok());
    bool positioned = false;
    ASSERT_TRUE(eventually([&] {
        for (const auto& event : events())
            positioned |= std::get<0>(event) == IPlaybackDevice::EVENT_POSITION_UPDATE;
        return positioned;
    }));
    EXPECT_EQ("", report());
}

TEST_F(DeviceOnPlayerSimulatorTest, SeekAndAudioSwitchWhilePlaying) {
    ASSERT_FALSE(quorvex::test::mediaTitles().empty()) << "mktitle.py failed";
    openTitle();
    const auto videoPackets = probePackets(titlePath("v_bframes"));
    std::vector<uint32_t> keyTimes;
    for (const auto& packet : videoPackets)
        if (packet.key) keyTimes.push_back(uint32_t(std::max<int64_t>(0, packet.ptsMs)));
    ASSERT_GE(video.fragments.size(), 4u);
    ASSERT_TRUE(feedFragment(1, video.fragments[0], keyTimes[0]));
    ASSERT_TRUE(feedFragment(0, audio.fragments[0], 0));
    ASSERT_TRUE(eventually([&] { return device->setPlaybackState(1).ok(); }, 10000));
    // An audio track switch: the same audio again, the TV keeps its place.
    ASSERT_TRUE(device->flushAudio().ok());
    ASSERT_TRUE(feedFragment(0, audio.fragments[0], 0));

    // A seek to the last fragment, never sent before.
    ASSERT_TRUE(device->flush().ok());
    const size_t last = video.fragments.size() - 1;
    ASSERT_TRUE(feedFragment(1, video.fragments[last], keyTimes[last]));
    // Audio from the seek point on: what lies before the picture is dropped.
    const auto audioPackets = probePackets(titlePath("a_aac"));
    size_t index = 0;
    for (const std::string& fragment : audio.fragments) {
        const uint32_t start = uint32_t(std::max<int64_t>(0, audioPackets[index].ptsMs));
        index += readBE32(fragment, fragment.find("trun") + 8);
        const uint32_t end = index < audioPackets.size() ? uint32_t(audioPackets[index].ptsMs) : UINT32_MAX;
        if (end > keyTimes[last]) {
            ASSERT_TRUE(feedFragment(0, fragment, start));
        }
    }
    ASSERT_TRUE(device->endOfStream(0).ok());
    ASSERT_TRUE(device->endOfStream(1).ok());
    ASSERT_TRUE(eventually([&] { return device->setPlaybackState(1).ok(); }, 10000));
    bool ended = false;
    ASSERT_TRUE(eventually(
        [&] {
            for (const auto& event : events()) {
                EXPECT_NE(IPlaybackDevice::EVENT_ERROR, std::get<0>(event)) << std::get<3>(event);
                ended |= std::get<0>(event) == IPlaybackDevice::EVENT_END_OF_STREAM;
            }
            return ended;
        },
        20000));
    EXPECT_EQ("", report());
    device->close();
    EXPECT_TRUE(std::all_of(inUse.begin(), inUse.end(), [](uint8_t flag) { return flag == 0; }));
}

}  // namespace
}  // namespace test
}  // namespace device
}  // namespace quorvex
