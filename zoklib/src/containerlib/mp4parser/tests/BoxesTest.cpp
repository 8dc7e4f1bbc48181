// The box framework, the contexts and the box classes on hand-built input.
#include <gtest/gtest.h>

#include "BoxReadHandler.h"
#include "FragmentBoxes.h"
#include "MediaTitles.h"
#include "Parse.h"
#include "SampleEntries.h"

using namespace quorvex::containerlib::mp4parser;
using namespace quorvex::test;

namespace {

const uint8_t* bytesOf(const std::string& s) {
    return reinterpret_cast<const uint8_t*>(s.data());
}

std::string tkhd(uint32_t id) {
    return fullBox("tkhd", 0, 3,
                   be32(0) + be32(0) + be32(id) + be32(0) + be32(0) + std::string(8 + 8, 0) +
                       std::string(36, 0) + be32(0) + be32(0));
}
std::string mdhd(uint32_t timescale, uint32_t version = 0) {
    return version ? fullBox("mdhd", 1, 0,
                             be64(0) + be64(0) + be32(timescale) + be64(uint64_t(1) << 33) + be16(0x55C4) +
                                 be16(0))
                   : fullBox("mdhd", 0, 0,
                             be32(0) + be32(0) + be32(timescale) + be32(0xFFFFFFFF) + be16(0x55C4) + be16(0));
}
std::string hdlr(const std::string& type) {
    return fullBox("hdlr", 0, 0, be32(0) + type + std::string(12, 0) + "name");
}
std::string stsd(const std::string& entries, uint32_t count) {
    return fullBox("stsd", 0, 0, be32(count) + entries);
}
std::string table(const std::string& type, uint32_t count, const std::string& entries) {
    return fullBox(type, 0, 0, be32(count) + entries);
}
std::string stbl(const std::string& descriptions, const std::string& more = "") {
    return box("stbl", descriptions + table("stts", 1, be32(3) + be32(1000)) + table("stsc", 0, "") + more);
}
std::string trak(uint32_t id, const std::string& handler, const std::string& sampleTable,
                 uint32_t timescale = 1000, uint32_t mdhdVersion = 0) {
    const std::string dinf = box("dinf", fullBox("dref", 0, 0, be32(1) + fullBox("url ", 0, 1, "")));
    return box("trak", tkhd(id) + box("mdia", mdhd(timescale, mdhdVersion) + hdlr(handler) +
                                                  box("minf", dinf + sampleTable)));
}
std::string mvhd(uint32_t timescale = 1000) {
    return fullBox("mvhd", 0, 0,
                   be32(0) + be32(0) + be32(timescale) + be32(0) + be32(0x10000) + be16(0x100) +
                       std::string(10 + 36 + 24, 0) + be32(2));
}
std::string visualEntry(const std::string& type, const std::string& children) {
    return box(type, std::string(6, 0) + be16(1) + std::string(16, 0) + be16(320) + be16(180) +
                         be32(0x480000) + be32(0x480000) + be32(0) + be16(1) + std::string(32, 0) + be16(24) +
                         be16(0xFFFF) + children);
}
std::string audioEntry(const std::string& type, uint16_t channels, const std::string& children) {
    return box(type, std::string(6, 0) + be16(1) + std::string(8, 0) + be16(channels) + be16(16) + be32(0) +
                         be32(48000u << 16) + children);
}
std::string avcC(uint8_t lengthSizeMinusOne, const std::vector<std::string>& sps,
                 const std::vector<std::string>& pps, const std::string& tail = "") {
    std::string body =
        std::string{1, 0x4D, 0x40, 0x1E} + char(0xFC | lengthSizeMinusOne) + char(0xE0 | sps.size());
    for (const auto& s : sps) body += be16(uint32_t(s.size())) + s;
    body += char(pps.size());
    for (const auto& p : pps) body += be16(uint32_t(p.size())) + p;
    return box("avcC", body + tail);
}
// esds with an ES descriptor around a decoder configuration and its specific info.
std::string esds(const std::string& specific, uint8_t esFlags = 0, const std::string& esExtra = "") {
    const std::string dsi = std::string{5, char(specific.size())} + specific;
    const std::string config = std::string{4, char(13 + dsi.size()), 0x40, 0x15} + std::string(11, 0) + dsi;
    const std::string es = be16(1) + char(esFlags) + esExtra + config;
    return fullBox("esds", 0, 0, std::string{3, char(es.size())} + es);
}

struct HeaderParse {
    explicit HeaderParse(const std::string& moov) {
        parseHeaderBoxes(boxes, context, bytesOf(moov), moov.size());
    }
    const TrackContext& track(size_t i = 0) const { return *context.tracks.at(i); }
    BoxList boxes;
    Context context;
};

std::string movie(const std::string& tracks, const std::string& more = "") {
    return box("moov", mvhd() + tracks + more);
}

TEST(BoxFrameworkTest, HeaderStatuses) {
    struct Case {
        std::string input;
        int status;
    } cases[] = {
        {be32(7) + "moov", 3},
        {be32(23) + "uuid" + std::string(16, 0), 3},
        {be32(1) + "moov" + be64(15), 3},
        {"", 2},
        {box("moov", mvhd()), 5},                                 // no trak
        {box("moov", mvhd() + mvhd() + trak(1, "vide", "")), 4},  // two mvhd
        {box("moov", mvhd() + box("trak", tkhd(1))), 5},          // trak without mdia
        {box("moov", mvhd() + "abc"), 2},                         // stray bytes that are no header
        {box("moov", mvhd()) + box("moov", mvhd()), 5},
    };
    for (const auto& c : cases) {
        BoxList boxes;
        Context context;
        parseHeaderBoxes(boxes, context, bytesOf(c.input), c.input.size());
        EXPECT_EQ(c.status, context.status) << c.input.size();
    }
}

TEST(BoxFrameworkTest, UnknownBoxesAreSkippedWithoutDescending) {
    // A chain of 100000 nested boxes of unknown types is one skipped box.
    std::string nested;
    for (uint32_t i = 100000; i > 0; --i) nested += be32(8 * i) + "deep";
    const std::string file =
        box("moov", mvhd() + nested + box("free", "x") + uuidBox("0123456789abcdef", "") +
                        trak(1, "vide", stbl(stsd(visualEntry("avc1", ""), 1))));
    HeaderParse parse(file);
    EXPECT_EQ(2, parse.context.status);
    ASSERT_EQ(1u, parse.boxes.size());
    const auto& children = static_cast<MovieBox&>(*parse.boxes[0]).children_;
    ASSERT_EQ(5u, children.size());
    EXPECT_TRUE(dynamic_cast<UnknownBox*>(children[1].get()));
    EXPECT_TRUE(dynamic_cast<UnknownBox*>(children[3].get()));

    uint64_t size = 0;
    const std::string shortInput = "\0\0\0\x10mo";
    MemByteStream stream(bytesOf(shortInput), 6);
    EXPECT_FALSE(isMovieFragmentNext(stream, size));
    const std::string moof = box("moof", "");
    MemByteStream fragment(bytesOf(moof), 8);
    EXPECT_TRUE(isMovieFragmentNext(fragment, size));
    EXPECT_EQ(8u, size);
}

class StoppingContext : public Context {
public:
    int onMovieBoxEnd(const std::shared_ptr<MovieContext>&) override { return 1; }
    int onTrackFragmentBoxEnd(const std::shared_ptr<TrackFragmentContext>&) override { return stopFragments; }
    void onClearMovie() override { calls += "movie "; }
    void onClearMovieFragment() override { calls += "fragment "; }
    void onClearTrackIndex() override { calls += "index "; }
    int stopFragments = 1;
    std::string calls;
};

TEST(ContextTest, HooksStopTheParseAndResetClearsInOrder) {
    StoppingContext context;
    context.reset();
    EXPECT_EQ("movie fragment index ", context.calls);
    const std::string moov = movie(trak(1, "vide", stbl(stsd(visualEntry("avc1", ""), 1))) +
                                   trak(2, "soun", stbl(stsd(audioEntry("mp4a", 2, ""), 1))));
    BoxList boxes;
    parseHeaderBoxes(boxes, context, bytesOf(moov), moov.size());
    EXPECT_EQ(1, context.status);
    EXPECT_TRUE(context.movie);
    EXPECT_EQ(2u, context.tracks.size());
    // A second movie without reset is refused.
    context.status = 0;
    BoxList again;
    parseHeaderBoxes(again, context, bytesOf(moov), moov.size());
    EXPECT_EQ(4, context.status);
}

TEST(TrackBoxesTest, TrackRecordsFromTheBoxes) {
    const std::string sps = "\x67\x4d\x40\x1e", pps = "\x68\xeb";
    HeaderParse parse(movie(trak(
        7, "vide",
        stbl(stsd(visualEntry("encv", avcC(3, {sps}, {pps}) + box("pasp", be32(4) + be32(3)) +
                                          box("sinf", box("frma", "avc1") +
                                                          fullBox("schm", 0, 0, "cenc" + be32(0x10000)))),
                  1),
             table("stco", 2, be32(100) + be32(200)) + fullBox("stsz", 0, 0, be32(500) + be32(1000))),
        90000, 1)));
    ASSERT_EQ(2, parse.context.status);
    const TrackContext& t = parse.track();
    EXPECT_EQ(7u, t.trackId);
    EXPECT_EQ(fourCC("vide"), t.handlerType);
    EXPECT_EQ(90000u, t.timescale);
    EXPECT_EQ(uint64_t(1) << 33, t.duration);
    EXPECT_EQ(fourCC("avc1"), t.sampleEntryType);
    EXPECT_EQ(fourCC("cenc"), t.schemeType);
    EXPECT_EQ(320u, t.width);
    EXPECT_EQ(4u, t.hSpacing);
    EXPECT_EQ(3u, t.vSpacing);
    EXPECT_EQ(4u, t.nalUnitLengthSize);
    ASSERT_EQ(1u, t.sequenceParameterSets.size());
    EXPECT_EQ(std::vector<uint8_t>(sps.begin(), sps.end()), *t.sequenceParameterSets[0]);
    EXPECT_TRUE(t.constantSampleSize);
    EXPECT_EQ(std::vector<uint32_t>{500}, t.sampleSizes);
    EXPECT_EQ((std::vector<uint32_t>{100, 200}), t.chunkOffsets);
    ASSERT_EQ(1u, t.timeToSample.size());
    const auto& mdhdBox = parse.boxes;
    EXPECT_EQ(1u, mdhdBox.size());

    HeaderParse v0(
        movie(trak(1, "soun", stbl(stsd(audioEntry("mp4a", 1, "") + audioEntry("mp4a", 6, ""), 2)))));
    EXPECT_EQ(4294967295u, v0.track().duration);
    EXPECT_EQ(6u, v0.track().channelCount);
    EXPECT_EQ(1u, v0.track().hSpacing);
}

struct EntryCase {
    const char* name;
    std::string moov;
    int status;
};

class EntryCaseTest : public ::testing::TestWithParam<EntryCase> {};

TEST_P(EntryCaseTest, ParsesOrFailsItsBox) {
    HeaderParse parse(GetParam().moov);
    EXPECT_EQ(GetParam().status, parse.context.status);
}

std::string videoMovie(const std::string& entryChildren) {
    return movie(trak(1, "vide", stbl(stsd(visualEntry("avc1", entryChildren), 1))));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EntryCaseTest,
    ::testing::Values(
        // High-profile configurations carry four more bytes: they parse.
        EntryCase{"avcHighExtension", videoMovie(avcC(3, {"\x67"}, {"\x68"}, "\xfd\xf8\xf8\x00")), 2},
        EntryCase{"avcEmpty", videoMovie(avcC(3, {}, {})), 2},
        EntryCase{
            "avcSetPastTheBox",
            videoMovie(box("avcC", std::string{1, 0x4D, 0x40, 0x1E, char(0xFF), char(0xE1)} + be16(60000))),
            2},
        EntryCase{"mvcWithoutAvc", videoMovie(box("mvcC", std::string{1, 0x4D, 0x40, 0x1E, char(0x03), 0})),
                  2},
        EntryCase{"twoPasp", videoMovie(box("pasp", be32(1) + be32(1)) + box("pasp", be32(1) + be32(1))), 4},
        EntryCase{"esdsWithoutEs", videoMovie(fullBox("esds", 0, 0, "")), 5},
        EntryCase{"descriptorPastItsBox", videoMovie(fullBox("esds", 0, 0, std::string{3, char(0x7F), 0, 1})),
                  2},
        EntryCase{"subtitleTrackKept", movie(trak(1, "subt", stbl(stsd(box("stpp", ""), 1)))), 2},
        EntryCase{
            "handlerAfterStsd",
            movie(box("trak",
                      tkhd(1) + box("mdia", mdhd(1000) +
                                                box("minf", box("dinf", fullBox("dref", 0, 0, be32(0))) +
                                                                stbl(stsd(visualEntry("avc1", ""), 1))) +
                                                hdlr("vide")))),
            2},
        EntryCase{"mdhdTimescaleZero", movie(trak(1, "vide", stbl(stsd(visualEntry("avc1", ""), 1)), 0)), 2},
        EntryCase{"sgpdOtherGrouping",
                  movie(trak(1, "vide",
                             stbl(stsd(visualEntry("avc1", ""), 1),
                                  fullBox("sgpd", 0, 0, "roll" + be32(1) + be16(1))))),
                  2},
        EntryCase{"sgpdInSound",
                  movie(trak(1, "soun",
                             stbl(stsd(audioEntry("mp4a", 2, ""), 1),
                                  fullBox("sgpd", 0, 0, "scnm" + be32(1) + "xx")))),
                  2},
        EntryCase{"sgpdCountPastTheBox",
                  movie(trak(1, "vide",
                             stbl(stsd(visualEntry("avc1", ""), 1),
                                  fullBox("sgpd", 0, 0, "scnm" + be32(0xFFFFFFF0))))),
                  2},
        EntryCase{"psshSizePastTheBox",
                  movie(trak(1, "vide", stbl(stsd(visualEntry("avc1", ""), 1))),
                        fullBox("pssh", 0, 0, std::string(16, 1) + be32(0xFFFFFFFF))),
                  2},
        EntryCase{"mvhdVersion2",
                  box("moov", fullBox("mvhd", 2, 0, std::string(96, 0)) + trak(1, "vide", "")), 2}),
    [](const ::testing::TestParamInfo<EntryCase>& info) { return std::string(info.param.name); });

TEST(TrackBoxesTest, ConfigurationAndDescriptorValues) {
    HeaderParse parse(movie(trak(
        1, "soun",
        stbl(stsd(audioEntry("mp4a", 2, esds("\x12\x10", 0x40, std::string(1, 10) + std::string(10, 'u'))),
                  1)))));
    ASSERT_EQ(2, parse.context.status);
    EXPECT_EQ((std::vector<uint8_t>{0x12, 0x10}), parse.track().codecSpecificData);

    // A four-byte size with its padding flags: 0x80 0x80 0x80 0x05.
    const std::string dsi = std::string{5, char(0x80), char(0x80), char(0x80), 5} + "abcde";
    const std::string config = std::string{4, char(13 + dsi.size()), 0x40, 0x15} + std::string(11, 0) + dsi;
    const std::string es = be16(1) + char(0) + config + std::string{6, 1, 2};  // and an unknown tag 6
    HeaderParse padded(movie(trak(
        1, "soun",
        stbl(stsd(audioEntry("mp4a", 2, fullBox("esds", 0, 0, std::string{3, char(es.size())} + es)), 1)))));
    ASSERT_EQ(2, padded.context.status);
    EXPECT_EQ((std::vector<uint8_t>{'a', 'b', 'c', 'd', 'e'}), padded.track().codecSpecificData);
}

// ---- fragments ----

struct FragmentParse {
    // The moof starts at stream offset `at`; the context knows track 1 with
    // "trex" defaults duration 1000, size 10, flags 0x10000.
    FragmentParse(const std::string& moof, uint64_t at = 1000, int stop = 0) : bytes(at, '\0') {
        bytes += moof;
        auto track = std::make_shared<TrackContext>();
        track->trackId = 1;
        track->defaultSampleDuration = 1000;
        track->defaultSampleSize = 10;
        track->defaultSampleFlags = 0x10000;
        context.tracks.push_back(track);
        context.stopFragments = stop;
        MemByteStream stream(bytesOf(bytes), uint32_t(bytes.size()));
        stream.skip(at);
        parseFragmentBoxes(boxes, context, stream);
    }
    const TrackFragmentContext& traf(size_t i) const { return *context.trackFragments.at(i); }
    std::string bytes;
    BoxList boxes;
    StoppingContext context;
};

std::string tfhd(uint32_t id, uint32_t flags = 0, const std::string& fields = "") {
    return fullBox("tfhd", 0, flags, be32(id) + fields);
}
std::string trun(uint32_t flags, uint32_t count, const std::string& rest, uint32_t version = 0) {
    return fullBox("trun", version, flags, be32(count) + rest);
}
std::string moof(const std::string& trafs) {
    return box("moof", fullBox("mfhd", 0, 0, be32(1)) + trafs);
}

TEST(FragmentBoxesTest, DataOffsetsAndTimes) {
    FragmentParse parse(moof(box("traf", tfhd(1) + trun(0x801, 3, be32(120) + be32(500) + be32(0) + be32(0)) +
                                             trun(0x100, 1, be32(2000))) +
                             box("traf", tfhd(1) + trun(0x200, 1, be32(5)))));
    ASSERT_EQ(2, parse.context.status);
    const auto& first = parse.traf(0);
    // The second run replaced the records; the cursors ran on.
    ASSERT_EQ(1u, first.samples.size());
    EXPECT_EQ(1150u, first.samples[0].dataOffset);
    EXPECT_EQ(3000u, first.samples[0].decodeTime);
    EXPECT_EQ(5000u, first.decodeTime);
    EXPECT_EQ(1160u, first.dataOffset);
    // The second track fragment starts where the first one's data ended.
    EXPECT_EQ(1160u, parse.traf(1).samples[0].dataOffset);
    EXPECT_EQ(5u, parse.traf(1).samples[0].size);
    EXPECT_EQ(0x10000u, parse.traf(1).samples[0].flags);

    FragmentParse times(
        moof(box("traf", tfhd(1, 0x08, be32(7)) + trun(0x905, 3,
                                                       be32(120) + be32(0x2000000) + be32(1000) + be32(500) +
                                                           be32(1000) + be32(0) + be32(2000) + be32(0)))));
    const auto& s = times.traf(0).samples;
    ASSERT_EQ(3u, s.size());
    EXPECT_EQ((std::vector<uint64_t>{0, 1000, 2000}),
              (std::vector<uint64_t>{s[0].decodeTime, s[1].decodeTime, s[2].decodeTime}));
    EXPECT_EQ((std::vector<uint64_t>{500, 1000, 2000}),
              (std::vector<uint64_t>{s[0].compositionTime, s[1].compositionTime, s[2].compositionTime}));
    EXPECT_EQ(4000u, times.traf(0).decodeTime);
    EXPECT_EQ(0x2000000u, s[0].flags);
    EXPECT_EQ(0x10000u, s[1].flags);

    FragmentParse back(moof(box("traf", tfhd(1) + trun(0x1, 1, be32(uint32_t(-8))))));
    EXPECT_EQ(992u, back.traf(0).samples[0].dataOffset);
    FragmentParse unknown(moof(box("traf", tfhd(9) + trun(0, 2, ""))));
    EXPECT_EQ(0u, unknown.traf(0).samples[1].duration);
    EXPECT_EQ(0u, unknown.traf(0).samples[1].dataOffset - unknown.traf(0).samples[0].dataOffset);
    FragmentParse empty(moof(box("traf", tfhd(1) + trun(0, 0, ""))));
    EXPECT_TRUE(empty.traf(0).samples.empty());
    EXPECT_EQ(1000u, empty.traf(0).dataOffset);
}

TEST(FragmentBoxesTest, DefaultBaseIsMoofAndSignedCompositionOffsets) {
    // Both track fragments count their data offsets from the moof.
    FragmentParse parse(moof(box("traf", tfhd(1, 0x20000) + trun(0x1, 1, be32(100))) +
                             box("traf", tfhd(1, 0x20000) + trun(0x1, 1, be32(300)))));
    EXPECT_EQ(1100u, parse.traf(0).samples[0].dataOffset);
    EXPECT_EQ(1300u, parse.traf(1).samples[0].dataOffset);
    FragmentParse negative(
        moof(box("traf", tfhd(1) + trun(0x800, 2, be32(uint32_t(-1000)) + be32(uint32_t(-500)), 1))));
    EXPECT_EQ(-1000, int64_t(negative.traf(0).samples[0].compositionTime));
    EXPECT_EQ(500u, negative.traf(0).samples[1].compositionTime);
    FragmentParse unsignedOffsets(moof(box("traf", tfhd(1) + trun(0x800, 1, be32(0x80000000)))));
    EXPECT_EQ(0x80000000u, unsignedOffsets.traf(0).samples[0].compositionTime);
}

TEST(FragmentBoxesTest, StopAfterTheFirstTrackFragment) {
    FragmentParse parse(moof(box("traf", tfhd(1) + trun(0, 1, "")) + box("traf", tfhd(1) + trun(0, 1, ""))),
                        1000, 1);
    EXPECT_EQ(1, parse.context.status);
    EXPECT_EQ(1u, parse.context.trackFragments.size());
}

struct FragmentCase {
    const char* name;
    std::string traf;
    int status;
    bool fails;  // the fragment is not in the tree
};

class FragmentCaseTest : public ::testing::TestWithParam<FragmentCase> {};

TEST_P(FragmentCaseTest, FailsTheFragmentWithTheStatus) {
    FragmentParse parse(moof(box("traf", GetParam().traf)));
    EXPECT_EQ(GetParam().status, parse.context.status);
    EXPECT_EQ(GetParam().fails, parse.boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FragmentCaseTest,
    ::testing::Values(
        FragmentCase{"trunBeforeTfhd", trun(0, 1, "") + tfhd(1), 2, true},
        FragmentCase{"firstAndPerSampleFlags", tfhd(1) + trun(0x404, 1, be32(0) + be32(0)), 2, true},
        // Counts the box cannot hold fail before any record is made.
        FragmentCase{"countPastTheBox", tfhd(1) + trun(0x100, 0xFFFFFFFF, be32(1)), 2, true},
        FragmentCase{"countWithoutFields", tfhd(1) + trun(0, 0xFFFFFFFF, ""), 2, true},
        FragmentCase{"dataPast4GiB", tfhd(1, 0x10, be32(0xFFFFFFF0)) + trun(0, 2, ""), 2, true},
        FragmentCase{"offsetBeforeZero", tfhd(1) + trun(0x1, 1, be32(uint32_t(-2000))), 2, true},
        FragmentCase{"baseOffsetOverflow", tfhd(1, 0x11, be64(~uint64_t(0) - 4) + be32(10)) + trun(0, 1, ""),
                     2, true},
        FragmentCase{
            "sencIv12",
            tfhd(1) + trun(0, 1, "") +
                fullBox("senc", 0, 1, be32(1 << 8 | 12) + std::string(16, 0) + be32(1) + std::string(12, 0)),
            2, true},
        FragmentCase{"sencCountPastTheBox",
                     tfhd(1) + trun(0, 1, "") +
                         fullBox("senc", 0, 1, be32(1 << 8 | 8) + std::string(16, 0) + be32(0x10000000)),
                     2, true},
        FragmentCase{"sbgpOtherGrouping",
                     tfhd(1) + trun(0, 1, "") + fullBox("sbgp", 0, 0, "roll" + be32(1) + be32(1) + be32(1)),
                     2, false},
        FragmentCase{"twoTfhd", tfhd(1) + tfhd(1), 4, true}),
    [](const ::testing::TestParamInfo<FragmentCase>& info) { return std::string(info.param.name); });

TEST(FragmentBoxesTest, DependencyGroupAndEncryptionRecords) {
    FragmentParse parse(moof(box(
        "traf", tfhd(1) + trun(0, 3, "") + fullBox("sdtp", 0, 0, "\x10\x20\x30") +
                    fullBox("sbgp", 0, 0, "scnm" + be32(2) + be32(1) + be32(300) + be32(5) + be32(2)) +
                    fullBox("senc", 0, 3,
                            be32(1 << 8 | 8) + std::string(16, 0) + be32(2) + "ivivivi1" + be16(2) + be16(1) +
                                be32(2) + be16(3) + be32(4) + "ivivivi2" + be16(1) + be16(5) + be32(6)))));
    ASSERT_EQ(2, parse.context.status);
    const auto& t = parse.traf(0);
    EXPECT_EQ(0x20, t.samples[1].dependencyFlags);
    EXPECT_EQ(44, t.samples[0].groupDescriptionIndex);  // 300 kept in 8 bits
    EXPECT_EQ(2, t.samples[2].groupDescriptionIndex);
    EXPECT_EQ(1u, t.algorithmId);
    ASSERT_EQ(2u, t.drmInfo.size());
    EXPECT_EQ(16u, t.ivData.size());
    EXPECT_EQ(8u, t.drmInfo[1].ivOffset);
    EXPECT_EQ(2u, t.drmInfo[1].firstSubsample);
    EXPECT_EQ(1u, t.drmInfo[1].subsampleCount);
    ASSERT_EQ(3u, t.encryptionMap.size());
    EXPECT_EQ(6u, t.encryptionMap[2].bytesOfEncryptedData);

    // Not encrypted: the rest of the box is not read.
    FragmentParse clear(moof(box("traf", tfhd(1) + trun(0, 1, "") + fullBox("senc", 0, 0, be32(5)))));
    EXPECT_EQ(2, clear.context.status);
    EXPECT_EQ(0u, clear.traf(0).algorithmId);
    EXPECT_TRUE(clear.traf(0).drmInfo.empty());
}

TEST(IndexBoxesTest, TrackIndexEntriesAndTheirLayouts) {
    // tfra version 0 with length fields 0, 1 and 3: 15 bytes an entry.
    const std::string entries0 = be32(0) + be32(3000) + "\x01" + be16(1) + be32(1);
    const std::string tfra0 = fullBox("tfra", 0, 0, be32(1) + be32(0x07) + be32(1) + entries0);
    const std::string tfra1 = fullBox(
        "tfra", 1, 0, be32(2) + be32(0x07) + be32(1) + be64(2000) + be64(9000) + "\x01" + be16(1) + be32(1));
    const std::string index =
        uuidBox("QuorvexPiffIndex", uuidBox("QuorvexTrakIndex", be32(0) + be64(1000) + tfra0) +
                                        uuidBox("QuorvexTrakIndex", be32(0) + be64(90000) + tfra1));
    BoxList boxes;
    Context context;
    parseQuorvexIndexBox(boxes, context, bytesOf(index), index.size());
    EXPECT_EQ(2, context.status);
    ASSERT_EQ(2u, context.trackIndexes.size());
    EXPECT_EQ(1u, context.trackIndexes[0]->trackId);
    EXPECT_EQ(1000u, context.trackIndexes[0]->timescale);
    EXPECT_EQ(3000u, context.trackIndexes[0]->entries.at(0).moofOffset);
    EXPECT_EQ(9000u, context.trackIndexes[1]->entries.at(0).moofOffset);
    EXPECT_EQ(2000u, context.trackIndexes[1]->entries.at(0).time);

    for (const auto& bad :
         {std::make_pair(
              uuidBox("QuorvexPiffIndex", uuidBox("QuorvexTrakIndex", be32(0) + be64(1000) + tfra0 + tfra0)),
              4),
          std::make_pair(uuidBox("QuorvexPiffIndex", uuidBox("QuorvexTrakIndex", be32(0) + be64(1000))), 5),
          std::make_pair(uuidBox("QuorvexPiffIndex", uuidBox("QuorvexTrakIndex", be32(0) + be64(0) + tfra0)),
                         2),
          std::make_pair(uuidBox("QuorvexPiffIndex",
                                 uuidBox("QuorvexTrakIndex",
                                         be32(0) + be64(1) + fullBox("tfra", 2, 0, std::string(12, 0)))),
                         2)}) {
        BoxList list;
        Context failed;
        parseQuorvexIndexBox(list, failed, bytesOf(bad.first), bad.first.size());
        EXPECT_EQ(bad.second, failed.status);
    }

    struct Header : Context {
        int onQuorvexHeader(uint64_t a, uint64_t b, uint64_t c, uint64_t d, uint64_t e) override {
            values = {a, b, c, d, e};
            return 0;
        }
        std::vector<uint64_t> values;
    };
    for (uint32_t version : {0u, 1u}) {
        std::string fields = be64(20000) + be64(1000) + be64(5000) + be64(1082) + be64(7);
        if (version) fields += be64(500) + be32(200) + std::string(28, 0);
        const std::string header = uuidBox("QuorvexPiffStrm!", be32(version << 24) + fields);
        Header context;
        BoxList list;
        parseQuorvexHeaderBox(list, context, bytesOf(header), header.size());
        EXPECT_EQ((std::vector<uint64_t>{20000, 1000, 5000, 1082, 7}), context.values);
    }
}

TEST(IndexBoxesTest, MovieExtendsDefaultsAndVersions) {
    HeaderParse parse(movie(
        trak(1, "vide", stbl(stsd(visualEntry("avc1", ""), 1))),
        box("mvex", fullBox("mehd", 1, 0, be64(5)) +
                        fullBox("trex", 0, 0, be32(1) + be32(1) + be32(512) + be32(0) + be32(0x10000)))));
    EXPECT_EQ(2, parse.context.status);
    EXPECT_EQ(512u, parse.track().defaultSampleDuration);
    HeaderParse missing(movie(trak(1, "vide", stbl(stsd(visualEntry("avc1", ""), 1))),
                              box("mvex", fullBox("trex", 0, 0, be32(9) + std::string(16, 0)))));
    EXPECT_FALSE(missing.boxes.size() && missing.context.status != 2);
    EXPECT_TRUE(missing.boxes.empty());
    HeaderParse mehd2(movie(
        trak(1, "vide", stbl(stsd(visualEntry("avc1", ""), 1))),
        box("mvex", fullBox("mehd", 2, 0, be64(5)) + fullBox("trex", 0, 0, be32(1) + std::string(16, 0)))));
    EXPECT_TRUE(mehd2.boxes.empty());
}

}  // namespace
