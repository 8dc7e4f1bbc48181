// The demultiplexer against titles that ffmpeg made: the extracted
// elementary streams must decode to the same frames as the source, with the
// source's timestamps, however the fragments are cut into blocks.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

#include "DemuxHarness.h"
#include "TempDir.h"
#include "TitleFragments.h"

namespace quorvex {
namespace device {
namespace test {
namespace {

using quorvex::test::mediaTitles;
using quorvex::test::titlePath;

class TitleTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(mediaTitles().empty()) << "mktitle.py failed"; }

    static SplitTitle title(const std::string& name) { return splitTitle(readFile(titlePath(name))); }

    quorvex::test::TempDir dir;
};

std::string concatenated(const std::vector<WrittenSample>& samples, uint32_t view = 0) {
    std::string out;
    for (const auto& sample : samples) out += sample.views[view];
    return out;
}

// Block sizes: mostly one to three bytes, so that fields lie across three
// blocks, now and then a long block so the 1024-node list can hold a frame.
uint32_t tinyAndLong(std::mt19937& random) {
    const uint32_t pick = random() % 8;
    return pick < 6 ? 1 + random() % 3 : 1 + random() % 6000;
}

// AES-128-CTR over the encrypted runs of a (clear, encrypted) map, one key
// stream through the sample; false when the map does not cover it exactly.
bool decryptCtr(std::string& sample, const std::string& key, const std::string& iv,
                const std::vector<uint32_t>& map) {
    uint64_t total = 0;
    for (uint32_t part : map) total += part;
    if (key.size() != 16 || iv.size() != 8 || map.size() % 2 != 0 || total != sample.size()) return false;
    unsigned char counter[16] = {};
    std::memcpy(counter, iv.data(), iv.size());
    std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX*)> context(EVP_CIPHER_CTX_new(),
                                                                       EVP_CIPHER_CTX_free);
    if (!context || EVP_DecryptInit_ex(context.get(), EVP_aes_128_ctr(), nullptr,
                                       reinterpret_cast<const unsigned char*>(key.data()), counter) != 1)
        return false;
    size_t at = 0;
    for (size_t i = 0; i < map.size(); i += 2) {
        at += map[i];
        if (map[i + 1] == 0) continue;
        unsigned char* bytes = reinterpret_cast<unsigned char*>(&sample[at]);
        int produced = 0;
        if (EVP_DecryptUpdate(context.get(), bytes, &produced, bytes, int(map[i + 1])) != 1) return false;
        at += map[i + 1];
    }
    return true;
}

struct HeaderCase {
    const char* title;
    int mediaType;
    uint32_t format;
    uint32_t rate;
};

TEST_F(TitleTest, StreamHeadersGiveTheAttributesTheDecoderNeeds) {
    const HeaderCase cases[] = {
        {"v_main", 1, VideoStreamAttributes::AVC1, 0},
        {"v_bframes", 1, VideoStreamAttributes::AVC1, 0},
        // 48 kHz AAC-LC without SBR is 48 kHz, not twice that.
        {"a_aac", 0, 0x1610, 48000},
        {"a_eac3", 0, 0xEAC3, 48000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        DemuxHarness harness;
        ASSERT_TRUE(harness.parseHeader(c.mediaType, title(c.title).header).ok());
        if (c.mediaType == 1) {
            VideoStreamAttributes& video = *harness.attributes[1].videoAttributes_;
            EXPECT_EQ(c.format, video.formatID_);
            EXPECT_EQ(160u, video.width_);
            EXPECT_EQ(4u, video.nalLengthSize_);
            esplayer::VideoAttributes out;
            esplayer::MediaAttributes media;
            media.mVideoAttributes = &out;
            Mp4Demultiplexer::getVideoCodecParam(video, media, 0, 0, esplayer::NOT_3D);
            // Two hex digits per byte of profile, constraints and level.
            char expected[32];
            std::snprintf(expected, sizeof expected, "avc1.%02x%02x%02x", video.sequenceParameterSets_[5],
                          video.sequenceParameterSets_[6], video.sequenceParameterSets_[7]);
            EXPECT_EQ(expected, out.mCodecParam);
            ASSERT_EQ(1u, out.mCodecSpecificData.size());
            EXPECT_EQ(video.sequenceParameterSets_.size() + video.pictureParameterSets_.size(),
                      out.mCodecSpecificDataLen[0]);
        } else {
            AudioStreamAttributes& audio = *harness.attributes[0].audioAttributes_;
            EXPECT_EQ(c.format, audio.formatID_);
            EXPECT_EQ(c.rate, audio.samplesPerSecond_);
            EXPECT_EQ(audio.bitsPerSample_ * audio.samplesPerSecond_ / 8, audio.bytesPerSecond_);
        }
    }
}

TEST_F(TitleTest, ProfileBytesBelowSixteenKeepTheirLeadingZero) {
    DemuxHarness harness;
    ASSERT_TRUE(harness.parseHeader(1, title("v_main").header).ok());
    VideoStreamAttributes& video = *harness.attributes[1].videoAttributes_;
    video.sequenceParameterSets_[5] = 0x64;
    video.sequenceParameterSets_[6] = 0x00;
    video.sequenceParameterSets_[7] = 0x1F;
    esplayer::VideoAttributes out;
    esplayer::MediaAttributes media;
    media.mVideoAttributes = &out;
    Mp4Demultiplexer::getVideoCodecParam(video, media, 0, 0, esplayer::NOT_3D);
    EXPECT_EQ("avc1.64001f", out.mCodecParam);
}

// Rewrites the AAC configuration and the sample entry's rate in place.
std::string withAudioConfig(std::string header, const std::string& asc, uint32_t entryRate) {
    const size_t entry = header.find("mp4a");
    const size_t rate = entry + 4 + 6 + 2 + 8 + 2 + 2 + 2 + 2;
    header[rate] = char(entryRate >> 8);
    header[rate + 1] = char(entryRate);
    const size_t esds = header.find("esds", entry);
    size_t tag = header.find('\x05', esds + 4 + 4);
    while (tag != std::string::npos && uint8_t(header[tag + 1]) != 2 && uint8_t(header[tag + 1]) != 0x80)
        tag = header.find('\x05', tag + 1);
    size_t at = tag + 1;
    while (uint8_t(header[at]) & 0x80) ++at;
    header.replace(at + 1, asc.size(), asc);
    return header;
}

TEST_F(TitleTest, AacRateDoubledOnlyWhereSbrCanApply) {
    // The title's configuration has five bytes; the last three carry the
    // SBR extension (sync 0x2B7, type 5, present flag) or zeros for none.
    struct Case {
        const char* what;
        std::string asc;
        uint32_t entryRate, expected;
    };
    const Case cases[] = {
        {"LC 48 kHz", std::string("\x11\x88\0\0\0", 5), 48000, 48000},
        {"LC 48 kHz, SBR signalled absent", std::string("\x11\x88\x56\xe5\x00", 5), 48000, 48000},
        {"LC 48 kHz, SBR signalled present", std::string("\x11\x88\x56\xe5\x80", 5), 48000, 96000},
        {"LC 24 kHz, SBR may be implicit", std::string("\x13\x08\0\0\0", 5), 24000, 48000},
        {"LC 24 kHz, SBR signalled absent", std::string("\x13\x08\x56\xe5\x00", 5), 24000, 24000},
        {"HE object type at 24 kHz", std::string("\x2b\x08\0\0\0", 5), 24000, 48000},
    };
    const std::string header = title("a_aac").header;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DemuxHarness harness;
        ASSERT_TRUE(harness.parseHeader(0, withAudioConfig(header, c.asc, c.entryRate)).ok());
        const AudioStreamAttributes& audio = *harness.attributes[0].audioAttributes_;
        ASSERT_EQ(c.asc, std::string(audio.codecSpecificData_.begin(), audio.codecSpecificData_.end()));
        EXPECT_EQ(c.expected, audio.samplesPerSecond_);
    }
}

TEST_F(TitleTest, HeaderWithoutMovieBoxIsRefused) {
    DemuxHarness harness;
    const std::string header = title("v_main").header;
    EXPECT_EQ(ZVErr_MP4ParsedData, harness.parseHeader(1, header.substr(0, header.find("moov") - 4)).code());
}

// Start time of each fragment's block: the presentation time of its first
// (key) packet, as media control knows it from the index.
std::vector<uint32_t> keyTimes(const std::vector<ProbedPacket>& packets) {
    std::vector<uint32_t> times;
    for (const auto& packet : packets)
        if (packet.key) times.push_back(uint32_t(std::max<int64_t>(0, packet.ptsMs)));
    return times;
}

// Start time of each fragment's blocks counted from the first packet, for
// fragments that do not begin with a key packet: the time of the packet that
// opens the fragment (each fragment's run says how many it holds).
std::vector<uint32_t> fragmentTimes(const SplitTitle& title, const std::vector<ProbedPacket>& packets) {
    std::vector<uint32_t> times;
    size_t index = 0;
    for (const auto& fragment : title.fragments) {
        times.push_back(index < packets.size() ? uint32_t(packets[index].ptsMs - packets[0].ptsMs) : 0);
        index += readBE32(fragment, fragment.find("trun") + 8);
    }
    return times;
}

struct SplitCase {
    const char* what;
    BlockSizes sizes;
};

TEST_F(TitleTest, H264WithBFramesDecodesLikeTheSourceHoweverSplit) {
    const SplitTitle source = title("v_bframes");
    const auto packets = probePackets(titlePath("v_bframes"));
    ASSERT_EQ(100u, packets.size());
    const auto reference = frameMd5({"-i", titlePath("v_bframes")});
    ASSERT_EQ(100u, reference.size());
    const SplitCase splits[] = {
        {"whole fragments", [](std::mt19937&) { return 1u << 30; }},
        {"tiny and long blocks", tinyAndLong},
        {"random up to 4 KiB", [](std::mt19937& random) { return 1 + uint32_t(random() % 4096); }},
    };
    for (const auto& split : splits) {
        SCOPED_TRACE(split.what);
        DemuxHarness harness;
        ASSERT_TRUE(harness.parseHeader(1, source.header).ok());
        ASSERT_EQ(esplayer::END_OF_STREAM, harness.play(1, source.fragments, keyTimes(packets), split.sizes));
        const auto& samples = harness.writers[1].samples;
        ASSERT_EQ(packets.size(), samples.size());
        for (size_t i = 0; i < samples.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(samples[i].sizes[0], samples[i].views[0].size());
            EXPECT_EQ(packets[i].ptsMs, samples[i].pts);
            if (i > 0) {
                EXPECT_LE(samples[i - 1].dts, samples[i].dts);
            }
            EXPECT_EQ(packets[i].key, samples[i].newMediaAttributes);
        }
        const std::string path = dir.path() + "/out.h264";
        writeFile(path, concatenated(samples));
        EXPECT_EQ(reference, frameMd5({"-f", "h264", "-i", path}));
        // Every block went back to media control exactly once.
        EXPECT_EQ(int(harness.storage.size()), harness.cleanup.count);
        EXPECT_EQ(0, harness.cleanup.doubleReleases);
    }
}

TEST_F(TitleTest, AacInOneByteBlocksDecodesLikeTheSource) {
    const SplitTitle source = title("a_aac");
    const auto packets = probePackets(titlePath("a_aac"));
    const auto reference = frameMd5({"-ignore_editlist", "1", "-i", titlePath("a_aac")});
    ASSERT_FALSE(reference.empty());
    DemuxHarness harness;
    ASSERT_TRUE(harness.parseHeader(0, source.header).ok());
    // Audio waits for video: a video stream that ends without a sample
    // lets it go from the start.
    harness.demux.setEndOfStream(1);
    EXPECT_EQ(esplayer::END_OF_STREAM, harness.next(1));
    ASSERT_EQ(esplayer::END_OF_STREAM, harness.play(0, source.fragments, fragmentTimes(source, packets),
                                                    [](std::mt19937&) { return 1u; }));
    const auto& samples = harness.writers[0].samples;
    ASSERT_EQ(packets.size(), samples.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        SCOPED_TRACE(i);
        const std::string& frame = samples[i].views[0];
        ASSERT_EQ(packets[i].size + 7, frame.size());
        // ADTS: sync word, MPEG-4 (the configuration names the SBR
        // extension) without CRC, 13-bit frame length.
        EXPECT_EQ(0xFF, uint8_t(frame[0]));
        EXPECT_EQ(0xF1, uint8_t(frame[1]));
        EXPECT_EQ(frame.size(), (uint32_t(uint8_t(frame[3]) & 3) << 11) | uint32_t(uint8_t(frame[4])) << 3 |
                                    uint8_t(frame[5]) >> 5);
        // Fragment start and offset are rounded to ms apart.
        EXPECT_NEAR(packets[i].ptsMs - packets[0].ptsMs, samples[i].pts, 1);
    }
    EXPECT_EQ("mp4a.40.2, mp4a.40.5", samples[0].codec);
    const std::string path = dir.path() + "/out.aac";
    writeFile(path, concatenated(samples));
    EXPECT_EQ(reference, frameMd5({"-f", "aac", "-i", path}));
    EXPECT_EQ(int(harness.storage.size()), harness.cleanup.count);
}

TEST_F(TitleTest, EnhancedAc3FramesPassWhole) {
    const SplitTitle source = title("a_eac3");
    const auto packets = probePackets(titlePath("a_eac3"));
    DemuxHarness harness;
    ASSERT_TRUE(harness.parseHeader(0, source.header).ok());
    harness.demux.setEndOfStream(1);
    harness.next(1);
    ASSERT_EQ(esplayer::END_OF_STREAM,
              harness.play(0, source.fragments, fragmentTimes(source, packets), tinyAndLong));
    const auto& samples = harness.writers[0].samples;
    // The first packets stand in the movie box, the rest in fragments.
    ASSERT_FALSE(samples.empty());
    ASSERT_LE(samples.size(), packets.size());
    const size_t skipped = packets.size() - samples.size();
    for (size_t i = 0; i < samples.size(); ++i) {
        ASSERT_EQ(packets[skipped + i].size, samples[i].views[0].size());
        EXPECT_EQ(0x0B, uint8_t(samples[i].views[0][0]));
        EXPECT_EQ(0x77, uint8_t(samples[i].views[0][1]));
    }
    EXPECT_EQ("ec-3.A6", samples[0].codec);
}

TEST_F(TitleTest, ProtectedSamplesCarryTheirVectorsAndSubsampleMaps) {
    // The title is the clear one encrypted with the test key: sample i of
    // fragment f has the vector f << 32 | i, and its map, with the test key,
    // gives back what the demultiplexer makes of the clear title.
    const SplitTitle source = title("piff");
    const SplitTitle clearSource = title("v_main");
    const auto packets = probePackets(titlePath("v_main"));
    DemuxHarness harness, clearHarness;
    ASSERT_TRUE(harness.parseHeader(1, source.header).ok());
    ASSERT_TRUE(clearHarness.parseHeader(1, clearSource.header).ok());
    EXPECT_NE(0u, harness.attributes[1].defaultAlgorithmID_);
    EXPECT_EQ(8u, harness.attributes[1].defaultIVSize_);
    ASSERT_EQ(esplayer::END_OF_STREAM, harness.play(1, source.fragments, keyTimes(packets), tinyAndLong));
    ASSERT_EQ(esplayer::END_OF_STREAM,
              clearHarness.play(1, clearSource.fragments, keyTimes(packets), tinyAndLong));
    const auto& samples = harness.writers[1].samples;
    const auto& clearSamples = clearHarness.writers[1].samples;
    ASSERT_EQ(packets.size(), samples.size());
    ASSERT_EQ(clearSamples.size(), samples.size());
    const std::string key("\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb\xcc\xdd\xee\xff", 16);
    uint64_t fragment = 0, index = 0;
    for (size_t n = 0; n < samples.size(); ++n) {
        SCOPED_TRACE(n);
        const WrittenSample& sample = samples[n];
        if (n > 0 && sample.newMediaAttributes) {
            ++fragment;
            index = 0;
        }
        const uint64_t iv = fragment << 32 | index;
        std::string expectedIv;
        for (int shift = 56; shift >= 0; shift -= 8) expectedIv += char(iv >> shift);
        EXPECT_NE(0u, sample.algorithm);
        EXPECT_EQ(expectedIv, sample.iv);
        // Parameter sets put in front of a fragment's first sample are clear.
        if (sample.newMediaAttributes) {
            ASSERT_GE(sample.subsamples.size(), 2u);
            EXPECT_EQ(sample.sizes[0] - packets[n].size, sample.subsamples[0]);
            EXPECT_EQ(0u, sample.subsamples[1]);
        }
        ASSERT_EQ(1u, sample.views.size());
        EXPECT_NE(clearSamples[n].views[0], sample.views[0]);
        std::string decrypted = sample.views[0];
        ASSERT_TRUE(decryptCtr(decrypted, key, sample.iv, sample.subsamples));
        EXPECT_EQ(clearSamples[n].views[0], decrypted);
        ++index;
    }
}

}  // namespace
}  // namespace test
}  // namespace device
}  // namespace quorvex
