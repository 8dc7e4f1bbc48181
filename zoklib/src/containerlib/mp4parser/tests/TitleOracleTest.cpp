// Every test title parsed whole: the parse context's records equal what the
// independent walker (tests/media/mp4walk.py) reads from the same bytes, and
// ffprobe's packets and codec data; malformed copies fail their box with the
// status the framework gives, never the process.
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "FragmentBoxes.h"
#include "MediaTitles.h"
#include "MovieBoxes.h"
#include "Parse.h"
#include "ProcessRunner.h"
#include "RecordingContext.h"

using namespace quorvex::containerlib::mp4parser;
using quorvex::test::readTitle;
using quorvex::test::titlePath;

namespace {

// Walker lines without the ones the parser does not produce (decode time
// bases, the header's index position), split as RecordingContext::lines is.
std::vector<std::string> comparableWalkerLines(const std::vector<std::string>& walker) {
    std::vector<std::string> movie, fragments;
    for (const std::string& line : walker) {
        if (line.rfind("tfdt ", 0) == 0 || line.rfind("headerindex ", 0) == 0) continue;
        if (!fragments.empty() || line.rfind("fragment ", 0) == 0)
            fragments.push_back(line);
        else
            movie.push_back(line);
    }
    std::sort(movie.begin(), movie.end());
    movie.insert(movie.end(), fragments.begin(), fragments.end());
    return movie;
}

struct Parsed {
    BoxList boxes;
    RecordingContext context;
};

void parseTitle(const std::vector<uint8_t>& bytes, Parsed& parsed) {
    parseFile(parsed.boxes, parsed.context, bytes.data(), bytes.size());
}

bool hasTopLevel(const BoxList& boxes, uint32_t type) {
    for (const auto& box : boxes)
        if (box->boxType_ == type) return true;
    return false;
}

class TitleOracleTest : public ::testing::TestWithParam<std::string> {
protected:
    static void SetUpTestSuite() {
        ASSERT_FALSE(quorvex::test::mediaTitles().empty()) << "mktitle.py failed";
    }
};

TEST_P(TitleOracleTest, RecordsEqualTheWalkersAndSamplesLieInTheirMediaData) {
    const std::vector<uint8_t> bytes = readTitle(GetParam());
    ASSERT_FALSE(bytes.empty());
    Parsed parsed;
    parseTitle(bytes, parsed);
    // Complete input ends with status 2 (one more header is tried); every
    // top-level box was read.
    EXPECT_EQ(2, parsed.context.status);
    EXPECT_TRUE(hasTopLevel(parsed.boxes, boxtype::MOOV));

    const std::vector<std::string> expected = comparableWalkerLines(quorvex::test::walkTitle(GetParam()));
    ASSERT_FALSE(expected.empty());
    const std::vector<std::string> actual = parsed.context.lines();
    EXPECT_EQ(expected.size(), actual.size());
    for (size_t i = 0; i < std::min(expected.size(), actual.size()); ++i)
        ASSERT_EQ(expected[i], actual[i]) << "line " << i;

    // Each sample lies inside one media data box.
    for (const auto& fragment : parsed.context.allTrackFragments)
        for (const auto& sample : fragment->samples) {
            bool inside = false;
            for (const auto& box : parsed.boxes)
                if (box->boxType_ == boxtype::MDAT && sample.dataOffset >= box->startOffset_ + 8 &&
                    sample.dataOffset + sample.size <= box->startOffset_ + box->boxSize_)
                    inside = true;
            ASSERT_TRUE(inside) << "sample at " << sample.dataOffset;
        }
}

INSTANTIATE_TEST_SUITE_P(Titles, TitleOracleTest,
                         ::testing::Values("v_main", "v_high", "v_bframes", "v_flat", "v_cenc", "a_aac",
                                           "a_eac3", "dash_v0", "dash_v1", "vendor_v0", "vendor_v1",
                                           "vendor_audio", "piff", "large_size"));

// ffprobe's packets: position, size, duration, composition minus decode
// time, and the key flag, in order.
std::vector<std::string> ffprobePackets(const std::string& name) {
    const auto result = quorvex::test::runCommand({"ffprobe", "-v", "quiet", "-select_streams", "0",
                                                   "-show_entries", "packet=pts,dts,duration,size,pos,flags",
                                                   "-of", "csv=p=0", titlePath(name)});
    std::vector<std::string> packets;
    std::istringstream in(result.output);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string pts, dts, duration, size, pos, flags;
        std::getline(fields, pts, ',');
        std::getline(fields, dts, ',');
        std::getline(fields, duration, ',');
        std::getline(fields, size, ',');
        std::getline(fields, pos, ',');
        std::getline(fields, flags, ',');
        if (pos.empty()) continue;
        packets.push_back(pos + " " + size + " " + (duration == "N/A" ? "*" : duration) + " " +
                          std::to_string(std::stoll(pts) - std::stoll(dts)) + " " +
                          (flags[0] == 'K' ? "K" : "_"));
    }
    return packets;
}

// The stream's codec data as ffprobe shows it.
std::vector<uint8_t> ffprobeExtradata(const std::string& name) {
    const auto result = quorvex::test::runCommand(
        {"ffprobe", "-v", "quiet", "-select_streams", "0", "-show_streams", "-show_data", titlePath(name)});
    std::istringstream in(result.output);
    std::vector<uint8_t> bytes;
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (line == "extradata=") {
            inside = true;
            continue;
        }
        if (!inside) continue;
        if (line.size() < 10 || line[8] != ':') break;
        // "00000000: 0164 000b ffe1 ...  .d......": hexadecimal groups up to the two blanks.
        const std::string hex = line.substr(10, line.find("  ", 10) - 10);
        std::string digits;
        for (char c : hex)
            if (c != ' ') digits += c;
        for (size_t i = 0; i + 1 < digits.size(); i += 2)
            bytes.push_back(std::stoi(digits.substr(i, 2), nullptr, 16));
    }
    return bytes;
}

class FfprobeOracleTest : public ::testing::TestWithParam<std::string> {};

TEST_P(FfprobeOracleTest, SamplesAndCodecDataEqualFfprobes) {
    const std::vector<uint8_t> bytes = readTitle(GetParam());
    Parsed parsed;
    parseTitle(bytes, parsed);
    ASSERT_EQ(1u, parsed.context.tracks.size());
    const TrackContext& track = *parsed.context.tracks[0];

    std::vector<std::string> ours;
    for (const auto& fragment : parsed.context.allTrackFragments)
        for (const auto& s : fragment->samples)
            ours.push_back(std::to_string(s.dataOffset) + " " + std::to_string(s.size) + " " +
                           std::to_string(s.duration) + " " +
                           std::to_string(int64_t(s.compositionTime - s.decodeTime)) + " " +
                           (s.flags & 0x10000 ? "_" : "K"));
    // ffprobe leaves some durations out ("N/A"), and gives the last AAC
    // packet the codec's frame length rather than the file's; those
    // durations are not compared.
    std::vector<std::string> theirs = ffprobePackets(GetParam());
    for (size_t i = 0; i < std::min(theirs.size(), ours.size()); ++i) {
        std::istringstream mine(ours[i]), other(theirs[i]);
        std::string pos, size, duration, theirDuration, rest;
        mine >> pos >> size >> duration;
        other >> pos >> size >> theirDuration;
        std::getline(other, rest);
        if (theirDuration == "*" || i + 1 == ours.size())
            theirs[i] = pos + " " + size + " " + duration + rest;
    }
    EXPECT_EQ(theirs, ours);

    const std::vector<uint8_t> extradata = ffprobeExtradata(GetParam());
    ASSERT_FALSE(extradata.empty());
    if (track.handlerType == boxtype::SOUN) {
        EXPECT_EQ(extradata, track.codecSpecificData);
        return;
    }
    // An AVC configuration record: its parameter sets are the track's.
    size_t at = 5;
    std::vector<std::vector<uint8_t>> sps, pps;
    for (auto* sets : {&sps, &pps}) {
        const int count = extradata.at(at++) & (sets == &sps ? 0x1F : 0xFF);
        for (int i = 0; i < count; ++i) {
            const size_t length = extradata.at(at) << 8 | extradata.at(at + 1);
            sets->emplace_back(extradata.begin() + at + 2, extradata.begin() + at + 2 + length);
            at += 2 + length;
        }
    }
    ASSERT_EQ(sps.size(), track.sequenceParameterSets.size());
    ASSERT_EQ(pps.size(), track.pictureParameterSets.size());
    for (size_t i = 0; i < sps.size(); ++i) EXPECT_EQ(sps[i], *track.sequenceParameterSets[i]);
    for (size_t i = 0; i < pps.size(); ++i) EXPECT_EQ(pps[i], *track.pictureParameterSets[i]);
    EXPECT_EQ(4u, track.nalUnitLengthSize);
}

INSTANTIATE_TEST_SUITE_P(Titles, FfprobeOracleTest,
                         ::testing::Values("v_main", "v_high", "v_bframes", "a_aac", "piff"));

// The unfragmented title: sample positions and sizes from the sample tables
// equal ffprobe's.
TEST(FlatTitleTest, SampleTablesPlaceEverySampleWhereFfprobeFindsIt) {
    Parsed parsed;
    parseTitle(readTitle("v_flat"), parsed);
    const TrackContext& track = *parsed.context.tracks.at(0);
    std::vector<std::string> ours;
    size_t sample = 0;
    for (size_t chunk = 0; chunk < track.chunkOffsets.size(); ++chunk) {
        uint32_t perChunk = 0;
        for (const auto& entry : track.sampleToChunk)
            if (entry.firstChunk <= chunk + 1) perChunk = entry.samplesPerChunk;
        uint64_t offset = track.chunkOffsets[chunk];
        for (uint32_t i = 0; i < perChunk; ++i, ++sample) {
            const uint32_t size =
                track.constantSampleSize ? track.sampleSizes[0] : track.sampleSizes.at(sample);
            ours.push_back(std::to_string(offset) + " " + std::to_string(size));
            offset += size;
        }
    }
    std::vector<std::string> theirs;
    for (const std::string& packet : ffprobePackets("v_flat")) {
        std::istringstream fields(packet);
        std::string pos, size;
        fields >> pos >> size;
        theirs.push_back(pos + " " + size);
    }
    EXPECT_EQ(theirs, ours);
}

// Malformed copies: the parse ends with the framework's status, and the box
// that failed is not in the tree.
struct Malformed {
    const char* title;
    int status;
    uint32_t missing;  // the top-level box type that failed, 0 when none
};

class MalformedTitleTest : public ::testing::TestWithParam<Malformed> {};

TEST_P(MalformedTitleTest, FailsItsBoxWithTheStatus) {
    const Malformed& c = GetParam();
    Parsed parsed;
    parseTitle(readTitle(c.title), parsed);
    EXPECT_EQ(c.status, parsed.context.status);
    if (c.missing) {
        EXPECT_FALSE(hasTopLevel(parsed.boxes, c.missing));
    }
}

INSTANTIATE_TEST_SUITE_P(Titles, MalformedTitleTest,
                         ::testing::Values(Malformed{"bad_two_mvhd", 4, boxtype::MOOV},
                                           Malformed{"bad_trak_no_tkhd", 5, boxtype::MOOV},
                                           Malformed{"bad_mehd_v2", 2, boxtype::MOOV},
                                           Malformed{"bad_trun_flags", 2, boxtype::MOOF},
                                           Malformed{"bad_senc_iv12", 2, boxtype::MOOF},
                                           Malformed{"bad_size7", 3, boxtype::MOOF},
                                           Malformed{"bad_size0", 2, boxtype::MOOF},
                                           // The parser reads these; the media-file reader refuses them.
                                           Malformed{"bad_moof_first", 2, 0}, Malformed{"bad_moov_big", 2, 0},
                                           Malformed{"bad_sidx_ref1", 2, 0}));

// Cut inside any box header of the movie or the first fragment: the parse
// fails with a status, the failing box stays out of the tree.
TEST(TruncatedTitleTest, EveryCutInsideTheHeadersFailsCleanly) {
    const std::vector<uint8_t> bytes = readTitle("v_main");
    uint64_t firstFragmentEnd = 0;
    {
        Parsed whole;
        parseTitle(bytes, whole);
        for (const auto& box : whole.boxes) {
            if (box->boxType_ == boxtype::MOOF && !firstFragmentEnd)
                firstFragmentEnd = box->startOffset_ + box->boxSize_;
        }
    }
    ASSERT_GT(firstFragmentEnd, 0u);
    for (size_t cut = 0; cut < firstFragmentEnd; ++cut) {
        Parsed parsed;
        parseFile(parsed.boxes, parsed.context, bytes.data(), cut);
        ASSERT_NE(0, parsed.context.status) << cut;
        ASSERT_NE(1, parsed.context.status) << cut;
        // Unknown boxes are kept whatever their size; every box read lies inside.
        for (const auto& box : parsed.boxes) {
            if (!dynamic_cast<const UnknownBox*>(box.get())) {
                ASSERT_LE(box->startOffset_ + box->boxSize_, cut) << cut;
            }
        }
    }
}

// One title parsed on several threads at once, each with its own context:
// the shared child lists are read-only.
TEST(ParallelParseTest, ThreadsParseOneTitleAlike) {
    const std::vector<uint8_t> bytes = readTitle("v_cenc");
    Parsed reference;
    parseTitle(bytes, reference);
    const std::vector<std::string> expected = reference.context.lines();
    std::vector<std::vector<std::string>> results(4);
    std::vector<std::thread> threads;
    for (auto& result : results)
        threads.emplace_back([&bytes, &result] {
            for (int round = 0; round < 3; ++round) {
                Parsed parsed;
                parseTitle(bytes, parsed);
                result = parsed.context.lines();
            }
        });
    for (auto& thread : threads) thread.join();
    for (const auto& result : results) EXPECT_EQ(expected, result);
}

}  // namespace
