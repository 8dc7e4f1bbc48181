#include "ZLib.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "ProcessRunner.h"
#include "TempDir.h"

namespace quorvex {
namespace base {
namespace {

// Compressible but not trivial: words with random numbers.
std::string samplePayload(size_t approximateSize) {
    std::mt19937 random(42);
    std::string text;
    while (text.size() < approximateSize) text += "record " + std::to_string(random() % 100000) + " value\n";
    return text;
}

TEST(ZLibTest, RoundTripsInBothWrappersAndForms) {
    for (size_t size : {size_t(0), size_t(1), size_t(1023), size_t(1024), size_t(200000)}) {
        const std::string payload = samplePayload(size).substr(0, size);
        std::string packed, unpacked;
        ASSERT_TRUE(ZLib::compress(packed, payload).ok());
        ASSERT_TRUE(ZLib::uncompress(unpacked, packed).ok());
        EXPECT_EQ(payload, unpacked);
        ASSERT_TRUE(ZLib::gzip(packed, payload).ok());
        ASSERT_TRUE(ZLib::gunzip(unpacked, packed).ok());
        EXPECT_EQ(payload, unpacked);
        ASSERT_TRUE(ZLib::compressBase64(packed, payload).ok());
        ASSERT_TRUE(ZLib::uncompressBase64(unpacked, packed).ok());
        EXPECT_EQ(payload, unpacked);
        EXPECT_EQ(0u, packed.size() % 4);

        DataBuffer in(payload), out, back;
        ASSERT_TRUE(ZLib::gzip(out, in).ok());
        ASSERT_TRUE(ZLib::gunzip(back, out).ok());
        EXPECT_EQ(payload, back.toString());
        ASSERT_TRUE(ZLib::compressBase64(out, in).ok());
        ASSERT_TRUE(ZLib::uncompressBase64(back, out).ok());
        EXPECT_EQ(payload, back.toString());
    }
}

TEST(ZLibTest, EmptyInputIsTheEncodingOfAnEmptyStream) {
    std::string packed;
    ASSERT_TRUE(ZLib::compress(packed, "").ok());
    EXPECT_EQ(std::string("\x78\xda\x03\x00\x00\x00\x00\x01", 8), packed);  // level 9 header, empty block
}

TEST(ZLibTest, BadInputFailsWithBad) {
    const std::string payload = samplePayload(50000);
    std::string zlibData, gzipData, out;
    ASSERT_TRUE(ZLib::compress(zlibData, payload).ok());
    ASSERT_TRUE(ZLib::gzip(gzipData, payload).ok());

    std::string corrupt = zlibData;
    corrupt[corrupt.size() / 2] ^= 0x55;
    std::string badChecksum = zlibData;
    badChecksum.back() ^= 1;
    const struct {
        const char* what;
        bool gzip;
        std::string input;
    } cases[] = {
        {"gzip data to the zlib inflater", false, gzipData},
        {"zlib data to the gzip inflater", true, zlibData},
        {"truncated zlib", false, zlibData.substr(0, zlibData.size() / 2)},
        {"truncated gzip trailer", true, gzipData.substr(0, gzipData.size() - 3)},
        {"corrupt zlib", false, corrupt},
        {"bad adler32", false, badChecksum},
        {"not compressed", false, "plain text, not a stream"},
        {"empty zlib", false, ""},
        {"empty gzip", true, ""},
    };
    for (const auto& c : cases) {
        const ZVErr result = c.gzip ? ZLib::gunzip(out, c.input) : ZLib::uncompress(out, c.input);
        EXPECT_EQ(ZVErr_Bad, result.code()) << c.what;
        EXPECT_TRUE(result.stack().empty()) << c.what;
    }

    // What was decoded before the cut stays in the output.
    ASSERT_EQ(ZVErr_Bad, ZLib::uncompress(out, zlibData.substr(0, zlibData.size() / 2)).code());
    EXPECT_FALSE(out.empty());
    EXPECT_EQ(payload.substr(0, out.size()), out);

    EXPECT_EQ(ZVErr_Bad, ZLib::uncompressBase64(out, "not base64 at all").code());
}

// Inflated output beyond the caller's limit fails with Bad: a small stream
// that expands a thousandfold must not be allowed to fill memory.
TEST(ZLibTest, OutputBeyondTheLimitFails) {
    const std::string bomb(1 << 20, '\0');
    std::string zlibData, gzipData, base64Data, out;
    ASSERT_TRUE(ZLib::compress(zlibData, bomb).ok());
    ASSERT_TRUE(ZLib::gzip(gzipData, bomb).ok());
    ASSERT_TRUE(ZLib::compressBase64(base64Data, bomb).ok());
    ASSERT_LT(zlibData.size(), 2000u);
    const size_t limit = 64 * 1024;

    EXPECT_EQ(ZVErr_Bad, ZLib::uncompress(out, zlibData, limit).code());
    EXPECT_LE(out.size(), limit);
    EXPECT_EQ(ZVErr_Bad, ZLib::gunzip(out, gzipData, limit).code());
    EXPECT_LE(out.size(), limit);
    EXPECT_EQ(ZVErr_Bad, ZLib::uncompressBase64(out, base64Data, limit).code());
    EXPECT_LE(out.size(), limit);
    DataBuffer buffer;
    EXPECT_EQ(ZVErr_Bad, ZLib::gunzip(buffer, DataBuffer(gzipData), limit).code());
    EXPECT_LE(static_cast<size_t>(buffer.size()), limit);

    // Exactly the limit is allowed; one byte less is not.
    EXPECT_TRUE(ZLib::uncompress(out, zlibData, bomb.size()).ok());
    EXPECT_EQ(bomb.size(), out.size());
    EXPECT_EQ(ZVErr_Bad, ZLib::uncompress(out, zlibData, bomb.size() - 1).code());
    // The default limit lets ordinary payloads through and stops bombs.
    EXPECT_TRUE(ZLib::uncompress(out, zlibData).ok());
    EXPECT_GE(ZLib::defaultMaxOutput, bomb.size());
    EXPECT_LE(ZLib::defaultMaxOutput, size_t(256) << 20);
}

// A gzip file may hold several members, one after the other (what
// `cat a.gz b.gz` makes): its content is all of them. Anything else after a
// stream is not part of it, and passing it over would take a damaged or
// spliced payload for a whole one.
TEST(ZLibTest, EveryGzipMemberIsDecodedAndNothingElseMayFollow) {
    const std::string first = samplePayload(150000);
    const std::string second = samplePayload(70000).substr(1000);
    std::string zlibData, gzipFirst, gzipSecond, gzipEmpty;
    ASSERT_TRUE(ZLib::compress(zlibData, first).ok());
    ASSERT_TRUE(ZLib::gzip(gzipFirst, first).ok());
    ASSERT_TRUE(ZLib::gzip(gzipSecond, second).ok());
    ASSERT_TRUE(ZLib::gzip(gzipEmpty, "").ok());

    std::string out;
    ASSERT_TRUE(ZLib::gunzip(out, gzipFirst + gzipSecond).ok());
    EXPECT_TRUE(out == first + second) << out.size();
    ASSERT_TRUE(ZLib::gunzip(out, gzipEmpty + gzipFirst + gzipEmpty).ok());
    EXPECT_TRUE(out == first) << out.size();
    DataBuffer buffer;
    ASSERT_TRUE(ZLib::gunzip(buffer, DataBuffer(gzipSecond + gzipFirst)).ok());
    EXPECT_TRUE(buffer.toString() == second + first);

    // The bound counts the output of all members together.
    EXPECT_EQ(ZVErr_Bad, ZLib::gunzip(out, gzipFirst + gzipFirst, 2 * first.size() - 1).code());
    EXPECT_TRUE(ZLib::gunzip(out, gzipFirst + gzipFirst, 2 * first.size()).ok());

    const struct {
        const char* what;
        bool gzip;
        std::string input;
    } cases[] = {
        {"zlib stream and garbage", false, zlibData + "trailing garbage"},
        {"zlib stream and a zero byte", false, zlibData + std::string(1, '\0')},
        {"two zlib streams", false, zlibData + zlibData},
        {"gzip member and garbage", true, gzipFirst + "trailing garbage"},
        {"gzip member and a truncated one", true, gzipFirst + gzipSecond.substr(0, gzipSecond.size() - 4)},
        {"gzip member and a zlib stream", true, gzipFirst + zlibData},
    };
    for (const auto& c : cases) {
        const ZVErr result = c.gzip ? ZLib::gunzip(out, c.input) : ZLib::uncompress(out, c.input);
        EXPECT_EQ(ZVErr_Bad, result.code()) << c.what;
    }
}

TEST(ZLibTest, CompressBase64LeavesTheOutputAloneOnlyOnFailure) {
    std::string out = "previous";
    ASSERT_TRUE(ZLib::compressBase64(out, "abc").ok());
    EXPECT_NE("previous", out);
    EXPECT_EQ('=', out.back()) << out;  // 11 compressed bytes need padding
}

// Python's zlib and gzip modules and the gzip program are the independent
// readers and writers of both wrappers.
TEST(ZLibTest, AgreesWithPythonAndGzip) {
    const std::string payload = samplePayload(300000);
    std::string zlibData, gzipData;
    ASSERT_TRUE(ZLib::compress(zlibData, payload).ok());
    ASSERT_TRUE(ZLib::gzip(gzipData, payload).ok());

    test::TempDir dir;
    const std::string zlibPath = dir.write("data.z", zlibData);
    const std::string gzipPath = dir.write("data.gz", gzipData);
    const char* script = R"(
import gzip, sys, zlib
payload = sys.stdin.buffer.read()
assert zlib.decompress(open(sys.argv[1], 'rb').read()) == payload, 'zlib'
assert gzip.decompress(open(sys.argv[2], 'rb').read()) == payload, 'gzip'
open(sys.argv[1] + '.py', 'wb').write(zlib.compress(payload, 6))
open(sys.argv[2] + '.py', 'wb').write(gzip.compress(payload, 1))
open(sys.argv[2] + '.two', 'wb').write(gzip.compress(payload[:1000], 9) + gzip.compress(payload[1000:], 1))
)";
    ASSERT_EQ(0, test::runPython(script, payload, {zlibPath, gzipPath}).exitCode);

    const test::CommandResult unzipped = test::runCommand({"gzip", "-dc", gzipPath});
    EXPECT_EQ(0, unzipped.exitCode);
    EXPECT_TRUE(unzipped.output == payload);

    std::string out;
    ASSERT_TRUE(ZLib::uncompress(out, dir.read("data.z.py")).ok());
    EXPECT_TRUE(out == payload);
    ASSERT_TRUE(ZLib::gunzip(out, dir.read("data.gz.py")).ok());
    EXPECT_TRUE(out == payload);
    ASSERT_TRUE(ZLib::gunzip(out, dir.read("data.gz.two")).ok());
    EXPECT_TRUE(out == payload);

    const test::CommandResult zipped = test::runCommand({"gzip", "-c"}, payload);
    ASSERT_EQ(0, zipped.exitCode);
    ASSERT_TRUE(ZLib::gunzip(out, zipped.output).ok());
    EXPECT_TRUE(out == payload);
}

}  // namespace
}  // namespace base
}  // namespace quorvex
