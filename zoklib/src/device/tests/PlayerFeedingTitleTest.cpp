// A title made by ffmpeg, cut into blocks of random sizes, through the real
// demultiplexer, the sample writer and the player adapter into the player
// simulator's process: what the simulated TV took must decode to the
// source's frames, at the source's times.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <thread>

#include "DemuxHarness.h"
#include "ESPlayerEmpNative.h"
#include "PlayerSimulator.h"
#include "SampleWriterNative.h"
#include "TitleFragments.h"

namespace quorvex {
namespace device {
namespace test {
namespace {

using esplayer::ESPlayerEmpNative;
using esplayer::SampleWriterNative;
using quorvex::test::mediaTitles;
using quorvex::test::titlePath;

// One stream's way from its blocks to the simulated TV.
struct Feeder {
    Feeder(DemuxHarness& demuxHarness, int type, ESPlayerEmpNative& playerAdapter, uint32_t shmSize)
        : harness(demuxHarness), mediaType(type), adapter(playerAdapter), writer(esplayer::NOT_3D) {
        writer.setSharedMemory(adapter.GetShmAddress(), shmSize);
    }

    // Takes one sample out and hands it over, waiting while the TV's queue is full.
    esplayer::Status step() {
        const esplayer::Status status = harness.demux.getNextSample(mediaType, writer);
        if (status != esplayer::OK) return status;
        for (int tries = 0; tries < 5000; ++tries) {
            const bool taken = mediaType == 1 ? adapter.SubmitPacketVideo(&writer, infoSet, esplayer::NOT_3D)
                                              : adapter.SubmitPacketAudio(&writer, infoSet);
            if (taken) {
                ++samples;
                return esplayer::OK;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return esplayer::STREAM_ERROR;
    }

    // All fragments in blocks of random size (fields across three blocks),
    // then the end of the stream.
    esplayer::Status feed(const std::vector<std::string>& fragments,
                          const std::vector<uint32_t>& startTimes) {
        std::mt19937 random(7);
        for (size_t f = 0; f < fragments.size(); ++f) {
            for (size_t at = 0; at < fragments[f].size();) {
                const uint32_t pick = random() % 8;
                const size_t size = std::min<size_t>(pick < 6 ? 1 + random() % 3 : 1 + random() % 6000,
                                                     fragments[f].size() - at);
                while (!harness.push(mediaType, fragments[f].substr(at, size), startTimes[f], at == 0)) {
                    const esplayer::Status status = step();
                    if (status != esplayer::OK && status != esplayer::NO_SAMPLE_AVAILABLE) return status;
                }
                at += size;
            }
        }
        harness.demux.setEndOfStream(mediaType);
        for (;;) {
            const esplayer::Status status = step();
            if (status != esplayer::OK) return status;
        }
    }

    DemuxHarness& harness;
    int mediaType;
    ESPlayerEmpNative& adapter;
    SampleWriterNative writer;
    bool infoSet = false;
    int samples = 0;
};

std::vector<int64_t> loggedTimes(const std::string& log, char stream) {
    std::vector<int64_t> times;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
        if (line.size() > 2 && line[0] == stream && line[1] == ' ')
            times.push_back(std::atoll(line.c_str() + 2));
    return times;
}

// Each fragment starts at the time of its first packet, counted from the
// first fragment's; packets in the movie box come before the fragments.
std::vector<uint32_t> fragmentStarts(const SplitTitle& title, const std::vector<ProbedPacket>& packets) {
    size_t inFragments = 0;
    for (const std::string& fragment : title.fragments)
        inFragments += readBE32(fragment, fragment.find("trun") + 8);
    size_t index = packets.size() - std::min(inFragments, packets.size());
    const int64_t first = packets[std::min(index, packets.size() - 1)].ptsMs;
    std::vector<uint32_t> times;
    for (const std::string& fragment : title.fragments) {
        times.push_back(uint32_t(packets[std::min(index, packets.size() - 1)].ptsMs - first));
        index += readBE32(fragment, fragment.find("trun") + 8);
    }
    return times;
}

class PlayerFeedingTitleTest : public PlayerSimulatorTest {};

TEST_F(PlayerFeedingTitleTest, TheTvTakesTheTitleAsTheSourceDecodes) {
    ASSERT_FALSE(mediaTitles().empty()) << "mktitle.py failed";
    // The simulated TV takes packets as fast as they come.
    simulator.set("lead_ms", "100000000");
    const SplitTitle video = splitTitle(readFile(titlePath("v_bframes")));
    const SplitTitle audio = splitTitle(readFile(titlePath("a_aac")));
    const auto videoPackets = probePackets(titlePath("v_bframes"));
    const auto audioPackets = probePackets(titlePath("a_aac"));
    ASSERT_FALSE(videoPackets.empty());
    ASSERT_FALSE(audioPackets.empty());

    ESPlayerEmpNative group;
    ASSERT_TRUE(group.Init());
    ASSERT_TRUE(group.SetESPlayerEmpCaller(ESPlayerEmpNative::CALLER_GROUP));
    RecordingCallback videoEvents, audioEvents;
    ESPlayerEmpNative videoAdapter, audioAdapter;
    ASSERT_TRUE(videoAdapter.SetESPlayerEmpCaller(ESPlayerEmpNative::CALLER_VIDEO));
    ASSERT_TRUE(audioAdapter.SetESPlayerEmpCaller(ESPlayerEmpNative::CALLER_AUDIO));
    videoAdapter.SetESPlayerCallback(&videoEvents);
    audioAdapter.SetESPlayerCallback(&audioEvents);
    ASSERT_TRUE(group.Play());

    // Two titles, one stream each: audio does not wait here for a video
    // start of its own title.
    DemuxHarness videoHarness, audioHarness;
    ASSERT_TRUE(videoHarness.parseHeader(1, video.header).ok());
    ASSERT_TRUE(audioHarness.parseHeader(0, audio.header).ok());
    audioHarness.demux.setEndOfStream(1);
    ASSERT_EQ(esplayer::END_OF_STREAM, audioHarness.next(1));
    Feeder videoFeeder(videoHarness, 1, videoAdapter, ESPlayerEmpNative::VIDEO_SHM_SIZE);
    Feeder audioFeeder(audioHarness, 0, audioAdapter, ESPlayerEmpNative::AUDIO_SHM_SIZE);

    std::vector<uint32_t> keyTimes;
    for (const ProbedPacket& packet : videoPackets)
        if (packet.key) keyTimes.push_back(uint32_t(std::max<int64_t>(0, packet.ptsMs)));
    ASSERT_EQ(esplayer::END_OF_STREAM, videoFeeder.feed(video.fragments, keyTimes));
    bool infoSet = false;
    ASSERT_TRUE(videoAdapter.SubmitPacketVideo(nullptr, infoSet, esplayer::NOT_3D));

    const std::vector<uint32_t> audioTimes = fragmentStarts(audio, audioPackets);
    ASSERT_EQ(esplayer::END_OF_STREAM, audioFeeder.feed(audio.fragments, audioTimes));

    EXPECT_TRUE(eventually([&] { return videoEvents.has("eos"); }));
    EXPECT_TRUE(eventually([&] { return audioEvents.has("eos"); }));
    EXPECT_TRUE(videoEvents.hasPrefix("position "));
    EXPECT_EQ("", report());
    EXPECT_EQ(int(videoPackets.size()), videoFeeder.samples);
    EXPECT_EQ(int(audioPackets.size()), audioFeeder.samples);

    const std::string dump = simulator.dumpFolder();
    EXPECT_EQ(frameMd5({"-i", titlePath("v_bframes")}),
              frameMd5({"-f", "h264", "-i", dump + "/video0.h264"}));
    EXPECT_EQ(frameMd5({"-ignore_editlist", "1", "-i", titlePath("a_aac")}),
              frameMd5({"-f", "aac", "-i", dump + "/audio.aac"}));
    std::vector<int64_t> sourceTimes;
    for (const ProbedPacket& packet : videoPackets) sourceTimes.push_back(packet.ptsMs);
    EXPECT_EQ(sourceTimes, loggedTimes(folder.read("dump/pts.log"), 'V'));
}

TEST_F(PlayerFeedingTitleTest, EnhancedAc3FramesReachTheTvWhole) {
    ASSERT_FALSE(mediaTitles().empty()) << "mktitle.py failed";
    simulator.set("lead_ms", "100000000");
    const SplitTitle audio = splitTitle(readFile(titlePath("a_eac3")));
    const auto packets = probePackets(titlePath("a_eac3"));
    ASSERT_FALSE(packets.empty());
    ESPlayerEmpNative group, audioAdapter;
    ASSERT_TRUE(group.Init());
    ASSERT_TRUE(group.SetESPlayerEmpCaller(ESPlayerEmpNative::CALLER_GROUP));
    ASSERT_TRUE(audioAdapter.SetESPlayerEmpCaller(ESPlayerEmpNative::CALLER_AUDIO));
    ASSERT_TRUE(group.Play());
    DemuxHarness harness;
    ASSERT_TRUE(harness.parseHeader(0, audio.header).ok());
    harness.demux.setEndOfStream(1);
    ASSERT_EQ(esplayer::END_OF_STREAM, harness.next(1));
    Feeder feeder(harness, 0, audioAdapter, ESPlayerEmpNative::AUDIO_SHM_SIZE);
    ASSERT_EQ(esplayer::END_OF_STREAM, feeder.feed(audio.fragments, fragmentStarts(audio, packets)));
    EXPECT_EQ("", report());
    // The first packets stand in the movie box: what the TV took is the
    // source's elementary stream from the first fragment on, byte for byte.
    ASSERT_GT(feeder.samples, 0);
    const std::string copy = folder.path() + "/source.ec3";
    ASSERT_EQ(0, quorvex::test::runCommand({"ffmpeg", "-v", "error", "-nostdin", "-i", titlePath("a_eac3"),
                                            "-c", "copy", "-f", "eac3", copy})
                     .exitCode);
    const std::string source = readFile(copy);
    const std::string received = folder.read("dump/audio.ec3");
    ASSERT_FALSE(received.empty());
    ASSERT_LE(received.size(), source.size());
    EXPECT_TRUE(source.compare(source.size() - received.size(), received.size(), received) == 0);
}

// The encrypted copy of the clear H.264 title: the TV, holding the test
// key, decrypts every sample by the vector and map it was handed, and what
// it then has decodes frame for frame like the clear source.
TEST_F(PlayerFeedingTitleTest, ProtectedTitleDecryptsToTheClearSource) {
    ASSERT_FALSE(mediaTitles().empty()) << "mktitle.py failed";
    simulator.set("lead_ms", "100000000");
    // Read when the player starts.
    simulator.set("key", "00112233445566778899aabbccddeeff");
    const SplitTitle video = splitTitle(readFile(titlePath("piff")));
    const auto packets = probePackets(titlePath("v_main"));
    ASSERT_FALSE(packets.empty());
    // Declared before the adapters, so that it outlives their event threads.
    RecordingCallback videoEvents;
    ESPlayerEmpNative group, videoAdapter;
    ASSERT_TRUE(group.Init());
    ASSERT_TRUE(group.SetESPlayerEmpCaller(ESPlayerEmpNative::CALLER_GROUP));
    ASSERT_TRUE(videoAdapter.SetESPlayerEmpCaller(ESPlayerEmpNative::CALLER_VIDEO));
    videoAdapter.SetESPlayerCallback(&videoEvents);
    ASSERT_TRUE(group.Play());
    DemuxHarness harness;
    ASSERT_TRUE(harness.parseHeader(1, video.header).ok());
    Feeder feeder(harness, 1, videoAdapter, ESPlayerEmpNative::VIDEO_SHM_SIZE);
    std::vector<uint32_t> keyTimes;
    for (const ProbedPacket& packet : packets)
        if (packet.key) keyTimes.push_back(uint32_t(std::max<int64_t>(0, packet.ptsMs)));
    ASSERT_EQ(esplayer::END_OF_STREAM, feeder.feed(video.fragments, keyTimes));
    bool infoSet = false;
    ASSERT_TRUE(videoAdapter.SubmitPacketVideo(nullptr, infoSet, esplayer::NOT_3D));
    EXPECT_TRUE(eventually([&] { return videoEvents.has("eos"); }));
    EXPECT_EQ("", report());
    EXPECT_EQ(int(packets.size()), feeder.samples);

    const std::string dump = simulator.dumpFolder();
    EXPECT_EQ(frameMd5({"-i", titlePath("v_main")}), frameMd5({"-f", "h264", "-i", dump + "/video0.h264"}));
    std::vector<int64_t> sourceTimes;
    for (const ProbedPacket& packet : packets) sourceTimes.push_back(packet.ptsMs);
    EXPECT_EQ(sourceTimes, loggedTimes(folder.read("dump/pts.log"), 'V'));
}

}  // namespace
}  // namespace test
}  // namespace device
}  // namespace quorvex
