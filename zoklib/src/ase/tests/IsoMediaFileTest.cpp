// The media-file reader over hand-built files and the test titles, driven as
// the streaming engine drives it: requests, 4096-byte blocks in any order.
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "IMediaRequest.h"
#include "IsoMediaFile.h"
#include "IsoMediaFileRequest.h"
#include "LogRecorder.h"
#include "MediaFileDriver.h"
#include "MediaTitles.h"

using namespace quorvex::ase;
using namespace quorvex::test;

namespace {

const std::string HEADER_UUID = "QuorvexPiffStrm!";
const std::string INDEX_UUID = "QuorvexPiffIndex";
const std::string TRACK_INDEX_UUID = "QuorvexTrakIndex";

std::string ftyp(const std::string& major, const std::string& brands) {
    return box("ftyp", major + be32(0) + brands);
}

// A movie box with a version 0 header and, when given, a fragment duration.
std::string moov(uint32_t timescale, uint32_t duration, uint64_t fragmentDuration = 0,
                 const std::string& pad = "") {
    std::string mvhd =
        fullBox("mvhd", 0, 0, be32(0) + be32(0) + be32(timescale) + be32(duration) + std::string(80, 0));
    std::string mvex = fragmentDuration ? box("mvex", fullBox("mehd", 1, 0, be64(fragmentDuration))) : "";
    return box("moov", mvhd + mvex + pad);
}

// A movie box of exactly total bytes, padded with a 'free' box.
std::string moovOfSize(size_t total, uint32_t timescale, uint32_t duration, uint64_t fragmentDuration = 0) {
    const size_t bare = moov(timescale, duration, fragmentDuration).size();
    return moov(timescale, duration, fragmentDuration, box("free", std::string(total - bare - 8, 0)));
}

// Bytes after the boxes a test needs: media data, which the walker steps over.
std::string mediaDataTo(const std::string& bytes, size_t total) {
    return bytes + box("mdat", std::string(total - bytes.size() - 8, 0));
}

std::string sidx(uint32_t version, uint32_t timescale, uint64_t earliest, uint64_t firstOffset,
                 const std::vector<std::pair<uint32_t, uint32_t>>& references, uint32_t typeBit = 0,
                 uint32_t sapBit = 1) {
    std::string body = be32(1) + be32(timescale);
    body +=
        version ? be64(earliest) + be64(firstOffset) : be32(uint32_t(earliest)) + be32(uint32_t(firstOffset));
    body += be16(0) + be16(uint32_t(references.size()));
    for (const auto& r : references)
        body += be32(typeBit << 31 | r.first) + be32(r.second) + be32(sapBit << 31);
    return fullBox("sidx", version, 0, body);
}

std::string vendorHeader(uint32_t version, uint64_t fileSize, uint64_t timescale, uint64_t duration,
                         uint64_t indexOffset = 0, uint32_t indexSize = 0) {
    std::string body =
        be32(version << 24) + be64(fileSize) + be64(timescale) + be64(duration) + be64(0) + be64(0);
    if (version) body += be64(indexOffset) + be32(indexSize) + be64(0) + be32(0) + std::string(16, 0);
    return uuidBox(HEADER_UUID, body);
}

std::string vendorIndex(uint64_t timescale, const std::vector<std::pair<uint64_t, uint64_t>>& entries,
                        uint32_t version = 1, const std::string& child = "tfra") {
    std::string tfra = be32(1) + be32(0) + be32(uint32_t(entries.size()));
    for (const auto& e : entries)
        tfra +=
            (version ? be64(e.first) + be64(e.second) : be32(uint32_t(e.first)) + be32(uint32_t(e.second))) +
            std::string(3, 1);
    const std::string trackIndex =
        uuidBox(TRACK_INDEX_UUID, be32(0) + be64(timescale) + fullBox(child, version, 0, tfra));
    return uuidBox(INDEX_UUID, trackIndex);
}

std::shared_ptr<IMediaFile> qvrx(const std::map<std::string, std::string>& parameters = {}) {
    return makeMediaFile("video/x-qvrx-mp4", nullptr, parameters);
}

int readAll(IMediaFile& file, const std::string& bytes, MediaFileFeeder* used = nullptr) {
    MediaFileFeeder driver;
    driver.fetch = MediaFileFeeder::fromMemory(bytes);
    const int result = driver.run(file);
    if (used) *used = driver;
    return result;
}

std::vector<std::string> fragmentList(IMediaFile& file) {
    std::shared_ptr<MediaFragmentList> list;
    TimeValue start = TimeValue::ZERO, end = TimeValue::ZERO;
    int64_t first = 0;
    std::vector<std::string> out;
    if (!file.getIndex(list, start, end, first)) return out;
    for (const auto& f : *list)
        out.push_back(std::to_string(f.duration.ticks()) + "/" + std::to_string(f.duration.timescale()) +
                      " " + std::to_string(f.size));
    return out;
}

TEST(MediaFileFactoryTest, OnlyTheTwoMimeTypesHaveAFile) {
    int result = 0;
    EXPECT_FALSE(makeMediaFile("video/mp4", &result));
    EXPECT_EQ(MF_NO_MEDIA_FILE, result);
    EXPECT_FALSE(makeMediaFile("audio/mpeg", &result));
    EXPECT_EQ(MF_NO_MEDIA_FILE, result);
    EXPECT_TRUE(makeMediaFile("video/x-qvrx-mp4;codecs=avc1.4D401E", &result));
    EXPECT_EQ(0, result);
    EXPECT_TRUE(makeMediaFile("audio/mp4", &result));
    EXPECT_EQ(0, result);
}

struct FirstRequest {
    const char* size;
    int64_t last;
};

class InitialRequestTest : public ::testing::TestWithParam<FirstRequest> {};

TEST_P(InitialRequestTest, FirstRequestCoversTheInitialSize) {
    auto file = qvrx({{"initialFileRequestSize", GetParam().size}});
    std::shared_ptr<IMediaRequest> request;
    ASSERT_TRUE(file->needsData());
    ASSERT_EQ(0, file->getNextRequest(request));
    EXPECT_EQ(0, request->getByteRange().first);
    EXPECT_EQ(GetParam().last, request->getByteRange().last);
    std::shared_ptr<IMediaRequest> second;
    EXPECT_EQ(MF_NOTHING_NEEDED, file->getNextRequest(second));
}

INSTANTIATE_TEST_SUITE_P(Sizes, InitialRequestTest,
                         ::testing::Values(FirstRequest{"", 4095}, FirstRequest{"abc", 4095},
                                           FirstRequest{"65536", 65535}));

// Box sizes out of the walker's limits, and a 'moof' before the movie box.
struct Limit {
    const char* name;
    std::string bytes;
};

class WalkerLimitTest : public ::testing::TestWithParam<Limit> {};

TEST_P(WalkerLimitTest, FailsTheFileWithMalformed) {
    auto file = qvrx();
    EXPECT_EQ(MF_MALFORMED, readAll(*file, GetParam().bytes));
    EXPECT_EQ(MF_MALFORMED, file->getError());
    EXPECT_FALSE(file->isOk());
    EXPECT_FALSE(file->needsData() && file->hasHeader());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WalkerLimitTest,
    ::testing::Values(Limit{"size7", ftyp("isom", "") + be32(7) + "free" + std::string(4000, 0)},
                      Limit{"size0", ftyp("isom", "") + be32(0) + "free" + std::string(4000, 0)},
                      Limit{"size64", ftyp("isom", "") + be32(1) + "free" + be64(uint64_t(1) << 32)},
                      Limit{"over10MiB", ftyp("isom", "") + be32(0xA00001) + "free" + std::string(4000, 0)},
                      Limit{"moofFirst", ftyp("isom", "") + box("moof", std::string(100, 0))},
                      Limit{"moovTooBig",
                            ftyp("isom", "") + moov(1000, 1000, 0, box("free", std::string(0x100000, 0)))}),
    [](const ::testing::TestParamInfo<Limit>& info) { return std::string(info.param.name); });

TEST(WalkerTest, MovieBoxOfOneMebibyteIsBufferedAndGivesTheDuration) {
    const std::string movie = moovOfSize(0x100000, 90000, 0, 900000);
    ASSERT_EQ(0x100000u, movie.size());
    auto file = qvrx();
    readAll(*file, ftyp("isom", "dash") + movie + sidx(1, 1000, 0, 0, {}));
    EXPECT_TRUE(file->hasHeader());
    TimeValue duration = TimeValue::ZERO;
    ASSERT_TRUE(file->getDuration(duration));
    EXPECT_EQ(TimeValue(10, 1), duration);
    std::shared_ptr<AseBuffer> header;
    ASSERT_TRUE(file->getHeader(header));
    EXPECT_EQ(0x100000u, header->end);
}

struct Duration {
    const char* name;
    std::string movie;
    const char* parse;
    bool has;
};

class MovieDurationTest : public ::testing::TestWithParam<Duration> {};

TEST_P(MovieDurationTest, DurationFromTheMovieBox) {
    auto file = qvrx({{"aseParseMoovBox", GetParam().parse}});
    readAll(*file, ftyp("isom", "dash") + GetParam().movie + sidx(1, 1000, 0, 0, {}));
    EXPECT_TRUE(file->hasHeader());
    EXPECT_EQ(GetParam().has, file->hasDuration());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MovieDurationTest,
    ::testing::Values(Duration{"zero", moov(1000, 0), "", false},
                      Duration{"allOnes", moov(1000, 0xFFFFFFFF), "", false},
                      Duration{"header", moov(1000, 5000), "", true},
                      Duration{"notParsed", moov(1000, 5000), "false", false},
                      // A child of size 0 ends the walk through the movie box.
                      Duration{"childSizeZero", moov(1000, 5000, 0, be32(0) + "free"), "", true}),
    [](const ::testing::TestParamInfo<Duration>& info) { return std::string(info.param.name); });

TEST(WalkerTest, TimescaleZeroInTheMovieHeaderFails) {
    auto file = qvrx();
    EXPECT_EQ(MF_MALFORMED, readAll(*file, ftyp("isom", "dash") + moov(0, 5000) + sidx(1, 1000, 0, 0, {})));
}

TEST(WalkerTest, HeadersCrossingBlocksAreReadWithTheNextBlock) {
    // The 'sidx' header starts 4 bytes before the end of the first block; the
    // vendor header box crosses it too and must be read whole.
    const std::string head = ftyp("isom", "dash");
    const std::string movie = moovOfSize(4092 - head.size(), 1000, 4000);
    ASSERT_EQ(4092u, head.size() + movie.size());
    auto file = qvrx();
    EXPECT_EQ(0, readAll(*file, head + movie + sidx(0, 1000, 0, 0, {{5000, 2000}, {6000, 2000}})));
    EXPECT_TRUE(file->isIndexComplete());

    const std::string body = ftyp("isom", "") + moovOfSize(4000 - head.size(), 1000, 4000);
    const std::string fileBytes =
        mediaDataTo(body + vendorHeader(0, 9000, 1000, 4000) + vendorIndex(1000, {{0, 5000}}), 9000);
    auto vendorFile = qvrx();
    EXPECT_EQ(0, readAll(*vendorFile, fileBytes));
    EXPECT_TRUE(vendorFile->isIndexComplete());
}

TEST(DashIndexTest, ReferencesBecomeTheFragmentList) {
    // 'sidx' of version 0 at offset 1000: 56 bytes, two references.
    const std::string bytes = ftyp("iso6", "dash") + moovOfSize(1000 - 20, 1000, 0);
    ASSERT_EQ(1000u, bytes.size());
    auto file = qvrx();
    EXPECT_EQ(0, readAll(*file, bytes + sidx(0, 1000, 0, 0, {{5000, 2000}, {6000, 2000}})));
    EXPECT_EQ((std::vector<std::string>{"2000/1000 5000", "2000/1000 6000"}), fragmentList(*file));
    std::shared_ptr<MediaFragmentList> list;
    TimeValue start = TimeValue::ZERO, end = TimeValue::ZERO;
    int64_t first = 0;
    ASSERT_TRUE(file->getIndex(list, start, end, first));
    EXPECT_EQ(1056, first);
    EXPECT_EQ(TimeValue(0, 1000).ticks(), start.ticks());
    EXPECT_EQ(1000u, start.timescale());
    EXPECT_EQ(TimeValue(4000, 1000), end);
    EXPECT_TRUE(file->isIndexComplete());
}

struct SidxCase {
    const char* name;
    std::string index;
    int result;
    bool complete;
    size_t entries;
};

class DashIndexCaseTest : public ::testing::TestWithParam<SidxCase> {};

TEST_P(DashIndexCaseTest, CompletesOrFails) {
    auto file = qvrx();
    EXPECT_EQ(GetParam().result, readAll(*file, ftyp("iso6", "dash") + moov(1000, 0) + GetParam().index));
    EXPECT_EQ(GetParam().complete, file->isIndexComplete());
    EXPECT_EQ(GetParam().entries, fragmentList(*file).size());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DashIndexCaseTest,
    ::testing::Values(
        // A version 0 index without references is 32 bytes: it completes, empty.
        SidxCase{"v0Empty", sidx(0, 1000, 0, 0, {}), 0, true, 0},
        SidxCase{"v1Empty", sidx(1, 1000, 0, 0, {}), 0, true, 0},
        SidxCase{"v1Earliest", sidx(1, 90000, 90000, 0, {{100, 90000}}), 0, true, 1},
        SidxCase{"referenceType1", sidx(1, 1000, 0, 0, {{100, 1000}}, 1), MF_MALFORMED, false, 0},
        SidxCase{"noSap", sidx(1, 1000, 0, 0, {{100, 1000}}, 0, 0), MF_MALFORMED, false, 0},
        SidxCase{"timescaleZero", sidx(1, 0, 0, 0, {{100, 1000}}), MF_MALFORMED, false, 0},
        SidxCase{"shortBox", box("sidx", std::string(30, 0)), MF_MALFORMED, false, 0}),
    [](const ::testing::TestParamInfo<SidxCase>& info) { return std::string(info.param.name); });

TEST(DashIndexTest, ReferencesArrivingInSeveralBlocksGrowTheList) {
    std::vector<std::pair<uint32_t, uint32_t>> references(1000, {4000, 1000});
    auto file = qvrx();
    MediaFileFeeder driver;
    const std::string bytes = ftyp("iso6", "dash") + moov(1000, 0) + sidx(1, 1000, 0, 0, references);
    driver.fetch = MediaFileFeeder::fromMemory(bytes);
    size_t seen = 0;
    bool grew = false;
    driver.order = [&](std::vector<uint32_t>&) {
        const size_t now = fragmentList(*file).size();
        grew |= now > seen && now < 1000;
        seen = now;
    };
    EXPECT_EQ(0, driver.run(*file));
    EXPECT_EQ(1000u, fragmentList(*file).size());
    EXPECT_TRUE(grew);
    EXPECT_EQ(2u, driver.ranges.size());
}

TEST(VendorIndexTest, EntriesSpanFromTheHeaderBytesToTheEndOfTheFile) {
    const std::string bytes =
        mediaDataTo(ftyp("isom", "") + moov(1000, 0) + vendorHeader(0, 20000, 1000, 5000) +
                        vendorIndex(1000, {{0, 3000}, {2000, 9000}}),
                    20000);
    auto file = qvrx();
    EXPECT_EQ(0, readAll(*file, bytes));
    EXPECT_EQ((std::vector<std::string>{"0/1000 3000", "2000/1000 6000", "3000/1000 11000"}),
              fragmentList(*file));
    EXPECT_TRUE(file->isIndexComplete());
    std::shared_ptr<MediaFragmentList> list;
    TimeValue start = TimeValue::ZERO, end = TimeValue::ZERO;
    int64_t first = -1;
    ASSERT_TRUE(file->getIndex(list, start, end, first));
    EXPECT_EQ(TimeValue(2000, 1000), end);
    EXPECT_EQ(0, first);
}

TEST(VendorIndexTest, HeaderVersion1AsksForExactlyTheIndexRange) {
    std::string bytes = ftyp("isom", "") + moov(1000, 0);
    const std::string index = vendorIndex(1000, {{0, 3000}, {2000, 9000}}, 0);
    const uint64_t indexOffset = 20000;
    bytes += vendorHeader(1, indexOffset + index.size(), 1000, 5000, indexOffset, uint32_t(index.size()));
    bytes += box("free", std::string(indexOffset - bytes.size() - 8, 0)) + index;
    auto file = qvrx();
    MediaFileFeeder driver;
    EXPECT_EQ(0, readAll(*file, bytes, &driver));
    ASSERT_EQ(2u, driver.ranges.size());
    EXPECT_EQ(0, driver.ranges[0].first);
    EXPECT_EQ(4095, driver.ranges[0].last);
    EXPECT_EQ(int64_t(indexOffset), driver.ranges[1].first);
    EXPECT_EQ(int64_t(indexOffset + index.size() - 1), driver.ranges[1].last);
    EXPECT_EQ(3u, fragmentList(*file).size());
}

struct VendorCase {
    const char* name;
    std::string index;
    uint64_t fileSize;
};

class VendorIndexCaseTest : public ::testing::TestWithParam<VendorCase> {};

TEST_P(VendorIndexCaseTest, FailsWithMalformed) {
    const std::string bytes =
        mediaDataTo(ftyp("isom", "") + moov(1000, 0) + vendorHeader(0, GetParam().fileSize, 1000, 5000) +
                        GetParam().index,
                    20000);
    auto file = qvrx();
    EXPECT_EQ(MF_MALFORMED, readAll(*file, bytes));
    EXPECT_FALSE(file->hasIndex());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VendorIndexCaseTest,
    ::testing::Values(
        VendorCase{"timesNotRising", vendorIndex(1000, {{1000, 3000}, {1000, 9000}}), 20000},
        VendorCase{"offsetsNotRising", vendorIndex(1000, {{0, 9000}, {2000, 3000}}), 20000},
        VendorCase{"noFileSize", vendorIndex(1000, {{0, 3000}, {2000, 9000}}), 0},
        VendorCase{"durationBeforeLastEntry", vendorIndex(1000, {{0, 3000}, {9000, 9000}}), 20000},
        VendorCase{"notTfra", vendorIndex(1000, {{0, 3000}}, 1, "tfrb"), 20000},
        VendorCase{"notTrackIndex", uuidBox(INDEX_UUID, box("free", std::string(80, 0))), 20000},
        VendorCase{"timescaleZero", vendorIndex(0, {{0, 3000}}), 20000}),
    [](const ::testing::TestParamInfo<VendorCase>& info) { return std::string(info.param.name); });

// The reader ends every file with a result: it fails, or it holds the
// movie box and a complete index. A file that needs nothing more without
// either would leave the engine waiting for ever.
bool settled(IMediaFile& file) {
    return !file.isOk() || (file.hasHeader() && file.isIndexComplete());
}

// Where a version 1 header box places the index (offset, size), in a file of
// the movie box, the header, 10000 bytes of media data, a 'free' box and the
// index, which lie at these offsets.
struct IndexLayout {
    size_t media, free, index, indexSize;
};
struct IndexRange {
    const char* name;
    std::pair<uint64_t, uint32_t> (*range)(const IndexLayout& at);
};

class VendorIndexRangeTest : public ::testing::TestWithParam<IndexRange> {};

TEST_P(VendorIndexRangeTest, ARangeThatCannotHoldTheIndexFailsTheFile) {
    const std::string head = ftyp("isom", "") + moov(1000, 0);
    const std::string index = vendorIndex(1000, {{0, 3000}, {2000, 9000}});
    const std::string media = box("mdat", std::string(10000, 0)), free = box("free", std::string(200, 0));
    IndexLayout at;
    at.media = head.size() + vendorHeader(1, 0, 1000, 5000).size();
    at.free = at.media + media.size();
    at.index = at.free + free.size();
    at.indexSize = index.size();
    const auto range = GetParam().range(at);
    const std::string bytes =
        head + vendorHeader(1, at.index + index.size(), 1000, 5000, range.first, range.second) + media +
        free + index;
    ASSERT_EQ(at.index + index.size(), bytes.size());
    auto file = qvrx();
    EXPECT_EQ(MF_MALFORMED, readAll(*file, bytes));
    EXPECT_FALSE(file->hasIndex());
    EXPECT_TRUE(settled(*file));
}

std::pair<uint64_t, uint32_t> indexRange(size_t offset, size_t size) {
    return {offset, uint32_t(size)};
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VendorIndexRangeTest,
    ::testing::Values(
        IndexRange{"offsetZero", [](const IndexLayout& at) { return indexRange(0, at.indexSize); }},
        IndexRange{"sizeEight", [](const IndexLayout& at) { return indexRange(at.index, 8); }},
        IndexRange{"insideTheMovieBox", [](const IndexLayout& at) { return indexRange(40, at.indexSize); }},
        IndexRange{"insideSkippedMediaData",
                   [](const IndexLayout& at) { return indexRange(at.media + 100, at.indexSize); }},
        IndexRange{"atAnotherBox",
                   [](const IndexLayout& at) { return indexRange(at.free, at.index - at.free); }},
        IndexRange{"pastTheFile",
                   [](const IndexLayout& at) { return indexRange(at.index, at.indexSize + 1); }}),
    [](const ::testing::TestParamInfo<IndexRange>& info) { return std::string(info.param.name); });

struct HeaderDuration {
    const char* name;
    uint32_t movieDuration;
    int result;
    std::vector<std::string> fragments;
};

class VendorDurationTest : public ::testing::TestWithParam<HeaderDuration> {};

// A header duration of all ones is the unknown one: the last fragment then
// ends at the movie box's duration, or the index cannot be completed.
TEST_P(VendorDurationTest, AllOnesIsNoDuration) {
    const std::string bytes = mediaDataTo(ftyp("isom", "") + moov(1000, GetParam().movieDuration) +
                                              vendorHeader(0, 20000, 1000, ~uint64_t(0)) +
                                              vendorIndex(1000, {{0, 3000}, {2000, 9000}}),
                                          20000);
    auto file = qvrx();
    EXPECT_EQ(GetParam().result, readAll(*file, bytes));
    EXPECT_EQ(GetParam().fragments, fragmentList(*file));
    EXPECT_TRUE(settled(*file));
    TimeValue duration = TimeValue::ZERO;
    EXPECT_TRUE(!file->getDuration(duration) || duration.isValid());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VendorDurationTest,
    ::testing::Values(HeaderDuration{"noOtherDuration", 0, MF_MALFORMED, {}},
                      HeaderDuration{
                          "fromTheMovieBox", 5000, 0, {"0/1000 3000", "2000/1000 6000", "3000/1000 11000"}}),
    [](const ::testing::TestParamInfo<HeaderDuration>& info) { return std::string(info.param.name); });

struct SidxSizes {
    const char* name;
    uint64_t firstOffset;
    std::vector<std::pair<uint32_t, uint32_t>> references;
    uint32_t mediaBytes;  // the file's bytes after the index
    bool sizeInHeader;    // else only the transport tells the size
    int result;
};

class DashIndexSizeTest : public ::testing::TestWithParam<SidxSizes> {};

// A segment index is checked against the file's size, whether a vendor
// header box or the transport gave it.
TEST_P(DashIndexSizeTest, FragmentsMustLieInsideTheFile) {
    const SidxSizes& c = GetParam();
    const std::string head = ftyp("iso6", "dash") + moov(1000, 0);
    const std::string index = sidx(0, 1000, 0, c.firstOffset, c.references);
    const size_t headerSize = c.sizeInHeader ? vendorHeader(0, 0, 1000, 0).size() : 0;
    const size_t fileSize = head.size() + headerSize + index.size() + c.mediaBytes;
    const std::string header = c.sizeInHeader ? vendorHeader(0, fileSize, 1000, 4000) : "";
    const std::string bytes = mediaDataTo(head + header + index, fileSize);
    auto file = qvrx();
    MediaFileFeeder driver;
    driver.fetch = MediaFileFeeder::fromMemory(bytes);
    if (!c.sizeInHeader) driver.resourceSize = bytes.size();
    EXPECT_EQ(c.result, driver.run(*file));
    EXPECT_EQ(c.result == 0, file->hasIndex());
    EXPECT_TRUE(settled(*file));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DashIndexSizeTest,
    ::testing::Values(SidxSizes{"fits", 0, {{5000, 2000}, {6000, 2000}}, 11000, true, 0},
                      SidxSizes{
                          "sizesPastTheFile", 0, {{5000, 2000}, {6000, 2000}}, 10999, true, MF_MALFORMED},
                      SidxSizes{"firstOffsetPastTheFile", 100000, {{100, 2000}}, 1000, true, MF_MALFORMED},
                      SidxSizes{"fitsTheTransportSize", 0, {{5000, 2000}}, 5000, false, 0},
                      SidxSizes{"pastTheTransportSize", 0, {{5000, 2000}}, 4999, false, MF_MALFORMED}),
    [](const ::testing::TestParamInfo<SidxSizes>& info) { return std::string(info.param.name); });

TEST(ConsistencyTest, FirstSizeAndDurationWinAndLaterOnesAreLogged) {
    // The header says 3 s: the movie box said 4 s first.
    const std::string bytes = mediaDataTo(
        ftyp("isom", "") + moov(1000, 4000) + vendorHeader(0, 20000, 1, 3) + vendorIndex(1000, {{0, 3000}}),
        20000);
    auto file = qvrx();
    const std::string log = loggedDuring([&] { readAll(*file, bytes); });
    EXPECT_NE(std::string::npos,
              log.find("error [STREAMINGMANAGER] IsoMediaFile: Inconsistent duration provided: "
                       "3000ms (was 4000ms)"))
        << log;
    TimeValue duration = TimeValue::ZERO;
    ASSERT_TRUE(file->getDuration(duration));
    EXPECT_EQ(TimeValue(4, 1), duration);
    auto* iso = dynamic_cast<IsoMediaFile*>(file.get());
    const std::string sizes = loggedDuring([&] {
        iso->setFileSize(20000);
        iso->setFileSize(30000);
    });
    EXPECT_EQ("error [STREAMINGMANAGER] IsoMediaFile: Inconsistent file size provided: 30000 (was 20000)\n",
              sizes);
    EXPECT_EQ(20000u, iso->fileSize());
    EXPECT_EQ("", loggedDuring([&] { iso->setDuration(TimeValue(4000, 1000)); }));
}

TEST(RequestTest, BlocksArrivingOutOfOrderAreParkedAndFedInOrder) {
    const std::string bytes = ftyp("isom", "") + moovOfSize(10001 - ftyp("isom", "").size(), 1000, 0);
    auto file = qvrx({{"initialFileRequestSize", "10001"}});
    std::shared_ptr<IMediaRequest> request;
    ASSERT_EQ(0, file->getNextRequest(request));
    ASSERT_EQ(10000, request->getByteRange().last);
    auto block = [&](uint32_t index) {
        std::shared_ptr<AseBuffer> b;
        request->allocateBuffer(b);
        const size_t at = index * 4096u, length = std::min<size_t>(4096, 10001 - at);
        std::copy(bytes.begin() + at, bytes.begin() + at + length, b->data);
        b->end = uint32_t(length);
        return b;
    };
    EXPECT_EQ(0, request->provideBuffer(block(2), 2));
    EXPECT_FALSE(file->hasHeader());
    EXPECT_EQ(0, request->provideBuffer(block(0), 0));
    EXPECT_FALSE(file->hasHeader());
    EXPECT_EQ(1, request->provideBuffer(block(1), 1));
    EXPECT_TRUE(file->hasHeader());
    EXPECT_EQ(MF_OUTSIDE_FILE, request->provideBuffer(block(1), 1));  // a repeated block has no place
}

TEST(RequestTest, AbortAsksForTheRemainingBytesAgain) {
    auto file = qvrx({{"initialFileRequestSize", "16384"}});
    std::shared_ptr<IMediaRequest> request;
    ASSERT_EQ(0, file->getNextRequest(request));
    const std::string bytes = ftyp("isom", "") + moov(1000, 0, 0, box("free", std::string(20000, 0)));
    for (uint32_t i = 0; i < 2; ++i) {
        std::shared_ptr<AseBuffer> b;
        request->allocateBuffer(b);
        std::copy(bytes.begin() + i * 4096, bytes.begin() + (i + 1) * 4096, b->data);
        b->end = 4096;
        ASSERT_EQ(0, request->provideBuffer(b, i));
    }
    auto* iso = static_cast<IsoMediaFileRequest*>(request.get());
    EXPECT_EQ(8192, iso->remainingRange().first);
    EXPECT_EQ(16383, iso->remainingRange().last);
    file->abortRequest();
    EXPECT_TRUE(file->needsData());
    std::shared_ptr<IMediaRequest> again;
    ASSERT_EQ(0, file->getNextRequest(again));
    EXPECT_EQ(8192, again->getByteRange().first);
    // The cancelled request ignores what still arrives, and its failure.
    std::shared_ptr<AseBuffer> late;
    request->allocateBuffer(late);
    EXPECT_EQ(1, request->provideBuffer(late, 2));
    EXPECT_EQ(0, request->requestFailed(-60));
    EXPECT_TRUE(file->isOk());
}

TEST(RequestTest, RefusesInvertedRangesAndCountsTheLastBlock) {
    std::shared_ptr<IsoMediaFileRequest> request;
    EXPECT_EQ(MF_OUTSIDE_FILE, IsoMediaFileRequest::create(nullptr, nullptr, 100, 99, request));
    EXPECT_EQ(MF_OUTSIDE_FILE, IsoMediaFileRequest::create(nullptr, nullptr, -1, 99, request));
    auto file = qvrx({{"initialFileRequestSize", "4097"}});
    std::shared_ptr<IMediaRequest> two;
    ASSERT_EQ(0, file->getNextRequest(two));
    const std::string bytes = mediaDataTo(ftyp("isom", ""), 5000);
    std::shared_ptr<AseBuffer> b;
    two->allocateBuffer(b);
    std::copy(bytes.begin(), bytes.begin() + 4096, b->data);
    b->end = 4096;
    EXPECT_EQ(0, two->provideBuffer(b, 0));
    two->allocateBuffer(b);
    b->data[0] = bytes[4096];
    b->end = 1;
    EXPECT_EQ(1, two->provideBuffer(b, 1));
    EXPECT_EQ(4096u, two->getBufferSize());
}

TEST(RequestTest, RangesPastTheKnownFileSizeAreRefused) {
    auto file = qvrx();
    auto* iso = dynamic_cast<IsoMediaFile*>(file.get());
    iso->setFileSize(1000);
    std::shared_ptr<IMediaRequest> request;
    const std::string log = loggedDuring([&] { EXPECT_EQ(MF_OUTSIDE_FILE, file->getNextRequest(request)); });
    EXPECT_EQ("error [STREAMINGMANAGER] IsoMediaFile: Invalid range [0,4095] provide for file size 1000\n",
              log);
    EXPECT_EQ(MF_OUTSIDE_FILE, file->getError());
}

// ---- the test titles, read from memory ----

// The fragment list mp4walk.py says the reader must publish, as TimeValues.
std::vector<std::pair<TimeValue, uint32_t>> publishedByWalker(const std::string& title) {
    std::vector<std::pair<TimeValue, uint32_t>> entries;
    for (const std::string& line : walkTitle(title, true)) {
        if (line.rfind("entry ", 0) != 0) continue;
        std::istringstream in(line.substr(6));
        uint64_t ticks = 0, scale = 0;
        char slash;
        uint32_t size = 0;
        in >> ticks >> slash >> scale >> size;
        entries.emplace_back(TimeValue(ticks, scale), size);
    }
    return entries;
}

std::string titleBytes(const std::string& name) {
    const std::vector<uint8_t> bytes = readTitle(name);
    return std::string(bytes.begin(), bytes.end());
}

void expectPublishedList(IMediaFile& file, const std::string& title) {
    const auto expected = publishedByWalker(title);
    ASSERT_FALSE(expected.empty());
    std::shared_ptr<MediaFragmentList> list;
    TimeValue start = TimeValue::ZERO, end = TimeValue::ZERO;
    int64_t first = 0;
    ASSERT_TRUE(file.getIndex(list, start, end, first));
    ASSERT_EQ(expected.size(), list->size());
    uint64_t bytes = 0;
    TimeValue total = TimeValue::ZERO;
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(expected[i].first, (*list)[i].duration) << i;
        EXPECT_EQ(expected[i].second, (*list)[i].size) << i;
        bytes += (*list)[i].size;
        total += (*list)[i].duration;
    }
    // Sizes add up to the file from the first fragment on, durations to the
    // file's duration.
    EXPECT_EQ(readTitle(title).size(), bytes + first);
    TimeValue duration = TimeValue::ZERO;
    ASSERT_TRUE(file.getDuration(duration) || title.rfind("dash", 0) == 0);
    if (title.rfind("dash", 0) == 0)
        EXPECT_EQ(end, total);
    else
        EXPECT_EQ(duration, total);
    EXPECT_TRUE(file.isIndexComplete());
    EXPECT_TRUE(file.hasHeader());
}

class TitleMediaFileTest : public ::testing::TestWithParam<std::string> {};

TEST_P(TitleMediaFileTest, FragmentListEqualsTheWalkersInAnyBlockOrder) {
    const std::string bytes = titleBytes(GetParam());
    ASSERT_FALSE(bytes.empty());
    for (int order = 0; order < 3; ++order) {
        auto file = makeMediaFile(GetParam() == "vendor_audio" ? "audio/mp4" : "video/x-qvrx-mp4");
        MediaFileFeeder driver;
        driver.fetch = MediaFileFeeder::fromMemory(bytes);
        std::mt19937 random(order);
        if (order == 1) driver.order = [](std::vector<uint32_t>& v) { std::reverse(v.begin(), v.end()); };
        if (order == 2)
            driver.order = [&random](std::vector<uint32_t>& v) { std::shuffle(v.begin(), v.end(), random); };
        ASSERT_EQ(0, driver.run(*file)) << order;
        expectPublishedList(*file, GetParam());
        // The movie box the engine hands on is the file's own.
        std::shared_ptr<AseBuffer> header;
        ASSERT_TRUE(file->getHeader(header));
        EXPECT_EQ("moov", std::string(reinterpret_cast<char*>(header->data) + 4, 4));
    }
}

INSTANTIATE_TEST_SUITE_P(Titles, TitleMediaFileTest,
                         ::testing::Values("vendor_v0", "vendor_v1", "dash_v0", "dash_v1", "piff",
                                           "vendor_audio"));

struct RefusedTitle {
    const char* title;
    int result;
};

class RefusedTitleTest : public ::testing::TestWithParam<RefusedTitle> {};

TEST_P(RefusedTitleTest, TheReaderFailsWithItsCode) {
    auto file = qvrx();
    EXPECT_EQ(GetParam().result, readAll(*file, titleBytes(GetParam().title)));
    EXPECT_FALSE(file->hasIndex());
}

INSTANTIATE_TEST_SUITE_P(Titles, RefusedTitleTest,
                         ::testing::Values(RefusedTitle{"bad_moof_first", MF_MALFORMED},
                                           RefusedTitle{"bad_moov_big", MF_MALFORMED},
                                           RefusedTitle{"bad_sidx_ref1", MF_MALFORMED},
                                           RefusedTitle{"bad_size7", MF_MALFORMED},
                                           RefusedTitle{"bad_size0", MF_MALFORMED},
                                           // Neither 'dash' nor the vendor boxes: the first
                                           // 'moof' comes before the required boxes.
                                           RefusedTitle{"v_main", MF_MALFORMED}));

}  // namespace
