// The playback device over the TV's ES manager, playback group and stream
// players, with a scripted player plug-in below them: a title made at test
// time goes in as media control feeds it, packets come out at the plug-in.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <thread>

#include "ESManagerNative.h"
#include "PlaybackDevice.h"
#include "ScriptedPlayerPlugin.h"
#include "TitleFragments.h"

namespace quorvex {
namespace device {
namespace test {
namespace {

using quorvex::test::titlePath;

class DeviceOverStreamPlayersTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(quorvex::test::mediaTitles().empty()) << "mktitle.py failed";
        video = splitTitle(readFile(titlePath("v_main")));
        audio = splitTitle(readFile(titlePath("a_aac")));
        videoPackets = probePackets(titlePath("v_main"));
        videoHeader.assign(video.header.begin(), video.header.end());
        audioHeader.assign(audio.header.begin(), audio.header.end());
        for (const auto& packet : videoPackets)
            if (packet.key) keyTimes.push_back(uint32_t(std::max<int64_t>(0, packet.ptsMs)));
        ASSERT_EQ(video.fragments.size(), keyTimes.size());
        // Each audio fragment starts at the time of its first packet.
        const auto audioPackets = probePackets(titlePath("a_aac"));
        size_t index = 0;
        for (const std::string& fragment : audio.fragments) {
            audioTimes.push_back(
                index < audioPackets.size() ? uint32_t(std::max<int64_t>(0, audioPackets[index].ptsMs)) : 0);
            index += readBE32(fragment, fragment.find("trun") + 8);
        }
    }
    void TearDown() override {
        device.reset();
        manager.reset();
    }

    ZVErr open() {
        IPlaybackDevice::StreamInfo a, v;
        a.mediaType = 0;
        v.mediaType = 1;
        v.width = 160, v.height = 90, v.pixelAspectRatioX = v.pixelAspectRatioY = 1;
        v.header = &videoHeader;
        uint32_t width = 0, height = 0;
        const ZVErr opened = device->open({a, v}, 0, width, height);
        if (!opened.ok()) return opened;
        return device->feedStreamHeader(audioHeader, 0, 0, 0);
    }

    void feed(int mediaType, const std::string& bytes, uint32_t startTime) {
        inUse.push_back(1);
        Mp4Demultiplexer::DataBlock block;
        block.mediaType = mediaType;
        block.data = reinterpret_cast<const uint8_t*>(bytes.data());
        block.size = block.bufferLength = uint32_t(bytes.size());
        block.startTime = startTime;
        block.flags = Mp4Demultiplexer::DataBlock::FRAGMENT_START;
        block.inUseFlag = &inUse.back();
        ASSERT_TRUE(device->feedDataBlock(block, mediaType == 0 ? 0 : 1, 0, mediaType).ok());
    }
    // Video from fragment `first` on, audio whole, then the ends.
    void feedFrom(size_t first) {
        for (size_t f = first; f < video.fragments.size(); ++f) feed(1, video.fragments[f], keyTimes[f]);
        for (size_t f = 0; f < audio.fragments.size(); ++f) feed(0, audio.fragments[f], audioTimes[f]);
        ASSERT_TRUE(device->endOfStream(0).ok());
        ASSERT_TRUE(device->endOfStream(1).ok());
    }
    bool playWhenReady() {
        return plugin.waitFor([&] { return device->setPlaybackState(1).ok(); });
    }
    size_t endsOfVideo() {
        size_t ends = 0;
        for (const PluginPacket& packet : plugin.packets(3)) ends += packet.endOfStream ? 1 : 0;
        return ends;
    }

    ScriptedPlayerPlugin plugin;
    std::shared_ptr<esplayer::ESManagerNative> manager = std::make_shared<esplayer::ESManagerNative>();
    std::unique_ptr<PlaybackDevice> device{new PlaybackDevice(manager)};
    SplitTitle video, audio;
    std::vector<ProbedPacket> videoPackets;
    std::vector<uint32_t> keyTimes, audioTimes;
    std::vector<uint8_t> videoHeader, audioHeader;
    std::deque<uint8_t> inUse;
};

TEST_F(DeviceOverStreamPlayersTest, TitlePlaysToItsEndAndAgainAfterASeek) {
    ASSERT_TRUE(open().ok());
    // Nothing is queued yet: the audio player is not ready.
    EXPECT_EQ(ZVErr_NotReady, device->setPlaybackState(1).code());
    feedFrom(0);
    ASSERT_TRUE(playWhenReady());
    ASSERT_TRUE(plugin.waitFor([&] { return endsOfVideo() == 1; }));

    // Every video sample reached the plug-in once, as Annex-B, with the
    // title's presentation times, and the stream ended with one null packet.
    std::vector<int64_t> expected, received;
    for (const auto& packet : videoPackets) expected.push_back(packet.ptsMs);
    const auto packets = plugin.packets(3);
    for (const PluginPacket& packet : packets) {
        if (packet.endOfStream) continue;
        received.push_back(packet.pts);
        EXPECT_EQ(0, packet.bytes.compare(0, 4, std::string("\0\0\0\1", 4)));
    }
    std::sort(expected.begin(), expected.end());
    std::sort(received.begin(), received.end());
    EXPECT_EQ(expected, received);
    EXPECT_TRUE(packets.back().endOfStream);
    ASSERT_FALSE(plugin.packets(4).empty());
    EXPECT_EQ(1, plugin.count("2:Play"));

    // A seek: flush, then the title again from its second half.
    const size_t before = packets.size();
    ASSERT_TRUE(device->flush().ok());
    EXPECT_EQ(1, plugin.count("3:Flush"));
    EXPECT_EQ(1, plugin.count("4:Flush"));
    EXPECT_TRUE(std::all_of(inUse.begin(), inUse.end(), [](uint8_t flag) { return flag == 0; }));
    const size_t half = video.fragments.size() / 2;
    feedFrom(half);
    ASSERT_TRUE(playWhenReady());
    ASSERT_TRUE(plugin.waitFor([&] { return endsOfVideo() == 2; }));
    const auto after = plugin.packets(3);
    ASSERT_GT(after.size(), before + 1);
    EXPECT_EQ(int64_t(keyTimes[half]), after[before].pts);
    device->close();
    EXPECT_TRUE(std::all_of(inUse.begin(), inUse.end(), [](uint8_t flag) { return flag == 0; }));
}

TEST_F(DeviceOverStreamPlayersTest, FlushesAndCloseWhileTheLoopsFeed) {
    ASSERT_TRUE(open().ok());
    plugin.setDraining(true);
    for (int round = 0; round < 4; ++round) {
        const size_t first = size_t(round) % video.fragments.size();
        for (size_t f = first; f < video.fragments.size(); ++f) feed(1, video.fragments[f], keyTimes[f]);
        for (const std::string& fragment : audio.fragments) feed(0, fragment, 0);
        const size_t seen = plugin.packets(3).size();
        ASSERT_TRUE(plugin.waitFor([&] { return plugin.packets(3).size() > seen; }));
        if (round % 2) {
            ASSERT_TRUE(device->flushAudio().ok());
        }
        ASSERT_TRUE(device->flush().ok());
        EXPECT_TRUE(std::all_of(inUse.begin(), inUse.end(), [](uint8_t flag) { return flag == 0; }));
    }
    for (const std::string& fragment : video.fragments) feed(1, fragment, 0);
    device->close();
    EXPECT_TRUE(std::all_of(inUse.begin(), inUse.end(), [](uint8_t flag) { return flag == 0; }));
}

}  // namespace
}  // namespace test
}  // namespace device
}  // namespace quorvex
