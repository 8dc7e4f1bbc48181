// The demultiplexer against fragments built byte by byte: NAL length sizes,
// blocks that cut fields apart, sizes from the file that do not fit the
// fragment, long times and the audio start rule.

#include <gtest/gtest.h>

#include "DemuxHarness.h"
#include "TitleFragments.h"

namespace quorvex {
namespace device {
namespace test {
namespace {

using quorvex::test::be32;
using quorvex::test::box;
using quorvex::test::fullBox;
using quorvex::test::titlePath;

struct Sample {
    std::string data;
    uint32_t duration = 512;
    int32_t compositionOffset = 0;
    int64_t declaredSize = -1;  // the size the run claims, when it lies
};

// A 'moof' with one track run and the 'mdat' holding the samples;
// offsetDelta moves the run's data offset away from the first sample.
std::string fragment(const std::vector<Sample>& samples, const std::string& extraTraf = std::string(),
                     int64_t offsetDelta = 0) {
    auto build = [&](uint32_t dataOffset) {
        std::string run = be32(uint32_t(samples.size())) + be32(dataOffset);
        for (const auto& s : samples)
            run += be32(s.duration) + be32(uint32_t(s.declaredSize >= 0 ? s.declaredSize : s.data.size())) +
                   be32(uint32_t(s.compositionOffset));
        const std::string traf =
            box("traf", fullBox("tfhd", 0, 0x020000, be32(1)) +
                            fullBox("trun", 0, 0x000001 | 0x100 | 0x200 | 0x800, run) + extraTraf);
        return box("moof", fullBox("mfhd", 0, 0, be32(1)) + traf);
    };
    const std::string probe = build(0);
    std::string data;
    for (const auto& s : samples) data += s.data;
    return build(uint32_t(int64_t(probe.size()) + 8 + offsetDelta)) + box("mdat", data);
}

std::string nal(uint32_t lengthSize, const std::string& payload) {
    std::string field;
    for (uint32_t i = lengthSize; i-- > 0;) field += char(payload.size() >> (8 * i));
    return field + payload;
}

std::string startCode(const std::string& payload) {
    return std::string("\0\0\0\1", 4) + payload;
}

// The H.264 header of a title, its configuration saying lengthSize.
std::string videoHeader(uint32_t lengthSize) {
    std::string header = splitTitle(readFile(titlePath("v_main"))).header;
    const size_t avcC = header.find("avcC");
    header[avcC + 8] = char(0xFC | (lengthSize - 1));
    return header;
}

std::string blob(const DemuxHarness& harness) {
    const VideoStreamAttributes& video = *harness.attributes[1].videoAttributes_;
    return std::string(video.sequenceParameterSets_.begin(), video.sequenceParameterSets_.end()) +
           std::string(video.pictureParameterSets_.begin(), video.pictureParameterSets_.end());
}

// Pushes a fragment cut into blocks of the given sizes (the last takes the rest).
void pushCut(DemuxHarness& harness, int mediaType, const std::string& bytes, std::vector<size_t> cuts,
             uint32_t startTime = 0) {
    size_t at = 0;
    for (size_t cut : cuts) {
        ASSERT_TRUE(harness.push(mediaType, bytes.substr(at, cut), startTime, at == 0));
        at += cut;
    }
    if (at < bytes.size()) {
        ASSERT_TRUE(harness.push(mediaType, bytes.substr(at), startTime, at == 0));
    }
}

class FaultTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(quorvex::test::mediaTitles().empty()) << "mktitle.py failed"; }
};

TEST_F(FaultTest, NalLengthSizeComesFromTheConfiguration) {
    const std::string idr = "\x65" + std::string(20, '\x11');
    const std::string sei = std::string("\x06\x05\x01\x80", 4);
    // The longest unit a one-byte length field can describe.
    const std::string slice = "\x41" + std::string(254, '\x22');
    for (uint32_t lengthSize : {1u, 2u, 4u}) {
        for (bool oneByteBlocks : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << "length size " << lengthSize << (oneByteBlocks ? ", 1-byte blocks" : ""));
            DemuxHarness harness;
            ASSERT_TRUE(harness.parseHeader(1, videoHeader(lengthSize)).ok());
            EXPECT_EQ(lengthSize, harness.attributes[1].videoAttributes_->nalLengthSize_);
            const std::string bytes =
                fragment({{nal(lengthSize, idr) + nal(lengthSize, sei)}, {nal(lengthSize, slice)}});
            ASSERT_EQ(esplayer::END_OF_STREAM, harness.play(1, {bytes}, {0}, [&](std::mt19937&) {
                return oneByteBlocks ? 1u : 1u << 20;
            }));
            const auto& samples = harness.writers[1].samples;
            ASSERT_EQ(2u, samples.size());
            EXPECT_EQ(blob(harness) + startCode(idr) + startCode(sei), samples[0].views[0]);
            EXPECT_EQ(samples[0].sizes[0], samples[0].views[0].size());
            EXPECT_EQ(startCode(slice), samples[1].views[0]);
            EXPECT_EQ(std::vector<uint32_t>({uint32_t(4 + slice.size())}), samples[1].naluSizes);
            EXPECT_TRUE(samples[1].reference);
            EXPECT_EQ(40, samples[1].pts);
        }
    }
}

TEST_F(FaultTest, LengthSizeThreeIsRefused) {
    DemuxHarness harness;
    EXPECT_EQ(ZVErr_MP4ParsedData, harness.parseHeader(1, videoHeader(3)).code());
}

TEST_F(FaultTest, DataOffsetSkipResumesWhenMoreBlocksArrive) {
    DemuxHarness harness;
    ASSERT_TRUE(harness.parseHeader(1, videoHeader(4)).ok());
    const std::string idr = "\x65" + std::string(40, '\x33');
    const std::string bytes = fragment({{nal(4, idr)}});
    const size_t moofSize = readBE32(bytes, 0);
    // The header and three bytes of the data box's header, nothing more.
    ASSERT_TRUE(harness.push(1, bytes.substr(0, moofSize + 3), 0, true));
    EXPECT_EQ(esplayer::NO_SAMPLE_AVAILABLE, harness.next(1));
    ASSERT_TRUE(harness.push(1, bytes.substr(moofSize + 3, 2), 0, false));
    EXPECT_EQ(esplayer::NO_SAMPLE_AVAILABLE, harness.next(1));
    ASSERT_TRUE(harness.push(1, bytes.substr(moofSize + 5), 0, false));
    ASSERT_EQ(esplayer::OK, harness.next(1));
    EXPECT_EQ(blob(harness) + startCode(idr), harness.writers[1].samples[0].views[0]);
}

TEST_F(FaultTest, LengthFieldAcrossThreeBlocks) {
    DemuxHarness harness;
    ASSERT_TRUE(harness.parseHeader(1, videoHeader(4)).ok());
    const std::string first = "\x65" + std::string(10, '\x44');
    const std::string second = std::string("\x06\x01", 2);
    const std::string bytes = fragment({{nal(4, first) + nal(4, second)}});
    const size_t secondField = readBE32(bytes, 0) + 8 + 4 + first.size();
    // The second unit's length field: one byte, one byte, then the rest.
    pushCut(harness, 1, bytes, {secondField + 1, 1});
    ASSERT_EQ(esplayer::OK, harness.next(1));
    EXPECT_EQ(blob(harness) + startCode(first) + startCode(second), harness.writers[1].samples[0].views[0]);
}

// A fragment with the protection parameters in its own sample encryption
// box: algorithm 1, 8-byte vectors, one subsample map per sample.
std::string encryption(const std::vector<std::vector<std::pair<uint16_t, uint32_t>>>& maps) {
    std::string body = be32(1 << 8 | 8) + std::string(16, '\x07') + be32(uint32_t(maps.size()));
    for (size_t i = 0; i < maps.size(); ++i) {
        body += std::string(7, '\0') + char(i);
        body += std::string({char(maps[i].size() >> 8), char(maps[i].size())});
        for (const auto& entry : maps[i])
            body += std::string({char(entry.first >> 8), char(entry.first)}) + be32(entry.second);
    }
    const std::string piffSampleEncryption("\xa2\x39\x4f\x52\x5a\x9b\x4f\x14\xa2\x44\x6c\x42\x7c\x64\x8d\xf4",
                                           16);
    return quorvex::test::uuidBox(piffSampleEncryption, be32(0x000003) + body);
}

TEST_F(FaultTest, SizesThatDoNotFitTheFragmentAreStreamErrors) {
    const std::string idr = "\x65" + std::string(30, '\x55');
    const std::string unit = nal(4, idr);
    const uint32_t unitSize = uint32_t(unit.size());
    struct Case {
        const char* what;
        std::string bad;
        esplayer::Status first;
    };
    const Case cases[] = {
        {"sample larger than the fragment's data", fragment({{unit, 512, 0, unitSize + 100}}),
         esplayer::STREAM_ERROR},
        {"NAL length beyond the sample", fragment({{be32(unitSize) + idr, 512, 0, unitSize}}),
         esplayer::STREAM_ERROR},
        {"NAL length field cut by the sample's end", fragment({{unit + "\0\0", 512, 0, unitSize + 2}}),
         esplayer::STREAM_ERROR},
        {"subsample map shorter than the sample", fragment({{unit}}, encryption({{{5, unitSize - 6}}})),
         esplayer::STREAM_ERROR},
        {"subsample map for fewer samples", fragment({{unit}, {unit}}, encryption({{{5, unitSize - 5}}})),
         esplayer::STREAM_ERROR},
        {"data offset inside the fragment header", fragment({{unit}}, std::string(), -20),
         esplayer::STREAM_ERROR},
    };
    const std::string good = fragment({{nal(4, "\x65" + std::string(8, '\x66'))}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DemuxHarness harness;
        ASSERT_TRUE(harness.parseHeader(1, videoHeader(4)).ok());
        pushCut(harness, 1, c.bad, {});
        pushCut(harness, 1, good, {}, 1000);
        harness.demux.setEndOfStream(1);
        esplayer::Status status = harness.next(1);
        if (c.first == esplayer::STREAM_ERROR) {
            // What was delivered before the fault may stand; the fault is reported.
            while (status == esplayer::OK) status = harness.next(1);
            EXPECT_EQ(esplayer::STREAM_ERROR, status);
            EXPECT_EQ(esplayer::OK, harness.next(1));
        } else {
            EXPECT_EQ(c.first, status);
        }
        // Playback goes on with the next fragment.
        ASSERT_FALSE(harness.writers[1].samples.empty());
        EXPECT_EQ(1000, harness.writers[1].samples.back().pts);
        EXPECT_EQ(esplayer::END_OF_STREAM, harness.next(1));
        EXPECT_EQ(int(harness.storage.size()), harness.cleanup.count);
    }
}

// Sets one 32-bit field of the track run: 0 the sample count, 1 the data
// offset, then each sample's duration, size and composition offset.
std::string patchRun(std::string bytes, size_t field, uint32_t value) {
    const size_t at = bytes.find("trun") + 8 + 4 * field;
    return bytes.replace(at, 4, be32(value));
}

// A fragment whose run cannot be read is reported once, as the sizes that
// do not fit are, and never passes for the end of the stream: playback goes
// on with the next fragment, or ends with the error when it was the last.
TEST_F(FaultTest, CorruptFragmentsAreStreamErrors) {
    const std::string unit = nal(4, "\x65" + std::string(30, '\x55'));
    const std::string bad = fragment({{unit}, {unit}});
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"sample count 2^32-1", patchRun(bad, 0, 0xFFFFFFFFu)},
        {"sample size 0xFFFFFFF0", patchRun(bad, 3, 0xFFFFFFF0u)},
        {"data offset 0x7FFFFFF0", patchRun(bad, 1, 0x7FFFFFF0u)},
        {"header longer than the stream", std::string(bad).replace(0, 4, be32(0x7FFFFFF0u))},
        {"the last sample cut short", bad.substr(0, bad.size() - 5)},
    };
    const std::string good = fragment({{nal(4, "\x65" + std::string(8, '\x66'))}});
    for (const auto& c : cases) {
        for (const bool last : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (last ? ", last fragment" : ", a good one after it"));
            DemuxHarness harness;
            ASSERT_TRUE(harness.parseHeader(1, videoHeader(4)).ok());
            pushCut(harness, 1, c.bytes, {40, 40});
            if (!last) pushCut(harness, 1, good, {}, 1000);
            harness.demux.setEndOfStream(1);
            esplayer::Status status = harness.next(1);
            while (status == esplayer::OK) status = harness.next(1);
            EXPECT_EQ(esplayer::STREAM_ERROR, status);
            if (!last) {
                ASSERT_EQ(esplayer::OK, harness.next(1));
                EXPECT_EQ(1000, harness.writers[1].samples.back().pts);
            }
            EXPECT_EQ(esplayer::END_OF_STREAM, harness.next(1));
            EXPECT_EQ(int(harness.storage.size()), harness.cleanup.count);
        }
    }
}

TEST_F(FaultTest, SubsampleMapsFollowTheStartCodes) {
    // With 2-byte length fields every unit grows by two bytes: the clear part
    // of the subsample that holds the field grows with it.
    const std::string first = "\x65" + std::string(30, '\x55');
    const std::string second = "\x65" + std::string(20, '\x56');
    const std::string sample = nal(2, first) + nal(2, second);
    const uint32_t firstSize = uint32_t(nal(2, first).size()), secondSize = uint32_t(nal(2, second).size());
    DemuxHarness harness;
    ASSERT_TRUE(harness.parseHeader(1, videoHeader(2)).ok());
    pushCut(harness, 1, fragment({{sample}}, encryption({{{3, firstSize - 3}, {3, secondSize - 3}}})), {});
    ASSERT_EQ(esplayer::OK, harness.next(1));
    const WrittenSample& out = harness.writers[1].samples[0];
    EXPECT_EQ(1u, out.algorithm);
    EXPECT_EQ(std::string(7, '\0') + '\0', out.iv);
    const uint32_t blobSize = uint32_t(blob(harness).size());
    EXPECT_EQ(std::vector<uint32_t>({blobSize, 0, 5, firstSize - 3, 5, secondSize - 3}), out.subsamples);
    uint64_t mapped = 0;
    for (uint32_t part : out.subsamples) mapped += part;
    EXPECT_EQ(out.views[0].size(), mapped);
}

TEST_F(FaultTest, TimesBeyondThirtyTwoBitsStayExact) {
    // 25 fps at 12800 units a second: ms(x) = (5x + 32) / 64.
    std::vector<Sample> samples(20, Sample{nal(4, std::string("\x41\x01", 2)), 0xFFFFFFFFu, 0});
    DemuxHarness harness;
    ASSERT_TRUE(harness.parseHeader(1, videoHeader(4)).ok());
    const uint32_t startTime = 0xFFFFFF00u;
    ASSERT_EQ(esplayer::END_OF_STREAM,
              harness.play(1, {fragment(samples)}, {startTime}, [](std::mt19937&) { return 1u << 20; }));
    const auto& out = harness.writers[1].samples;
    ASSERT_EQ(20u, out.size());
    for (size_t i = 0; i < out.size(); ++i) {
        const unsigned __int128 units = (unsigned __int128)0xFFFFFFFFu * i;
        EXPECT_EQ(int64_t(startTime) + int64_t((units * 5 + 32) / 64), out[i].dts) << i;
        EXPECT_EQ(out[i].dts, out[i].pts) << i;
    }
}

TEST_F(FaultTest, AudioWaitsForVideoAndDropsWhatEndsBeforeIt) {
    const std::string audioHeader = splitTitle(readFile(titlePath("a_aac"))).header;
    // 48 kHz, 1024 samples a frame: frames end at 21, 43, 64, 85, 107 ms.
    std::vector<Sample> frames;
    for (int i = 0; i < 6; ++i) frames.push_back({std::string(10, char('a' + i)), 1024, 0});
    struct Case {
        uint32_t videoStart;
        size_t firstDelivered;
    };
    for (const Case& c : {Case{85, 4}, Case{84, 3}, Case{0, 0}}) {
        SCOPED_TRACE(c.videoStart);
        DemuxHarness harness;
        ASSERT_TRUE(harness.parseHeader(0, audioHeader).ok());
        ASSERT_TRUE(harness.parseHeader(1, videoHeader(4)).ok());
        pushCut(harness, 0, fragment(frames), {});
        EXPECT_EQ(esplayer::NO_SAMPLE_AVAILABLE, harness.next(0));
        pushCut(harness, 1, fragment({{nal(4, "\x65\x01")}}), {}, c.videoStart);
        ASSERT_EQ(esplayer::OK, harness.next(1));
        ASSERT_EQ(esplayer::OK, harness.next(0));
        const std::string& first = harness.writers[0].samples[0].views[0];
        EXPECT_EQ(std::string(10, char('a' + c.firstDelivered)), first.substr(7));
    }
}

TEST_F(FaultTest, FlushStartsOverAtTheNextFragment) {
    DemuxHarness harness;
    ASSERT_TRUE(harness.parseHeader(1, videoHeader(4)).ok());
    const std::string a = fragment({{nal(4, "\x65\x0a")}, {nal(4, "\x41\x0b")}});
    const std::string b = fragment({{nal(4, "\x65\x0c")}});
    pushCut(harness, 1, a, {});
    ASSERT_EQ(esplayer::OK, harness.next(1));
    // The device empties the list, then resets the parsers.
    harness.lists[1]->clear();
    harness.demux.flush();
    EXPECT_EQ(esplayer::NO_SAMPLE_AVAILABLE, harness.next(1));
    // A block from the middle of a fragment is dropped.
    ASSERT_TRUE(harness.push(1, a.substr(10), 0, false));
    EXPECT_EQ(esplayer::NO_SAMPLE_AVAILABLE, harness.next(1));
    pushCut(harness, 1, b, {}, 5000);
    ASSERT_EQ(esplayer::OK, harness.next(1));
    EXPECT_EQ(5000, harness.writers[1].samples.back().pts);
    EXPECT_EQ(blob(harness) + startCode("\x65\x0c"), harness.writers[1].samples.back().views[0]);
    EXPECT_EQ(int(harness.storage.size()), harness.cleanup.count);
}

TEST_F(FaultTest, RefusedSampleStaysPreparedForTheNextCall) {
    DemuxHarness harness;
    ASSERT_TRUE(harness.parseHeader(1, videoHeader(4)).ok());
    pushCut(harness, 1, fragment({{nal(4, "\x65\x0a")}, {nal(4, "\x41\x0b")}}), {});
    harness.writers[1].refuseNext = true;
    EXPECT_EQ(esplayer::BUFFER_ALLOCATION_FAILURE, harness.next(1));
    uint32_t size = 0;
    EXPECT_EQ(esplayer::OK, harness.demux.getNextSampleSize(1, size, 0));
    EXPECT_EQ(blob(harness).size() + 6, size);
    ASSERT_EQ(esplayer::OK, harness.next(1));
    ASSERT_EQ(esplayer::OK, harness.next(1));
    EXPECT_EQ(startCode("\x41\x0b"), harness.writers[1].samples.back().views[0]);
}

// Two views in one access unit: the configuration's view map sends each
// unit to its view, each view starts with its own parameter sets.
TEST_F(FaultTest, SplitMvcSendsEachUnitToItsView) {
    struct Case {
        const char* what;
        std::vector<uint8_t> viewMap;
        esplayer::Status status;
    };
    const Case cases[] = {
        {"base then non-base", {0, 1}, esplayer::OK},
        {"a unit beyond the view map", {0}, esplayer::STREAM_ERROR},
        {"a view above 1", {0, 2}, esplayer::STREAM_ERROR},
    };
    const std::string base = "\x65" + std::string(12, '\x01');
    const std::string nonBase = "\x14" + std::string(9, '\x02');
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DemuxHarness harness(esplayer::MVC_SPLIT);
        ASSERT_TRUE(harness.parseHeader(1, videoHeader(4)).ok());
        VideoStreamAttributes& video = *harness.attributes[1].videoAttributes_;
        video.hasMvc_ = 1;
        video.mvcConfiguration_.reset(new MvcConfig());
        const std::string subset = startCode(std::string("\x0f\x76\x00\x1f\x05", 5));
        const std::string mvcPicture = startCode(std::string("\x08\x0e", 2));
        video.mvcConfiguration_->subsetSequenceParameterSets_.assign(subset.begin(), subset.end());
        video.mvcConfiguration_->pictureParameterSets_.assign(mvcPicture.begin(), mvcPicture.end());
        video.mvcConfiguration_->viewMapEntries_ = {c.viewMap};
        pushCut(harness, 1, fragment({{nal(4, base) + nal(4, nonBase)}}), {});
        ASSERT_EQ(c.status, harness.next(1));
        if (c.status != esplayer::OK) continue;
        const WrittenSample& out = harness.writers[1].samples[0];
        ASSERT_EQ(2u, out.views.size());
        EXPECT_EQ(blob(harness) + startCode(base), out.views[0]);
        EXPECT_EQ(subset + mvcPicture + startCode(nonBase), out.views[1]);
        EXPECT_EQ(out.sizes[1], out.views[1].size());
        EXPECT_EQ("mvc1.76001f, avc1." + out.codec.substr(out.codec.size() - 6), out.codec);
    }
}

}  // namespace
}  // namespace test
}  // namespace device
}  // namespace quorvex
