#include "OxtaUtil.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "TempDir.h"

namespace quorvex {
namespace oxta {
namespace {

std::vector<unsigned char> countingBytes(size_t n) {
    std::vector<unsigned char> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<unsigned char>(i);
    return bytes;
}

TEST(OxtaUtilTest, ByteAndNumberTexts) {
    EXPECT_EQ("0a", byteToHex(0x0a));
    EXPECT_EQ("ff", byteToHex(0xff));
    EXPECT_EQ("10100101", byteToBinary(0xA5));
    EXPECT_EQ("1a2b", hexString(0x1a2b));
    EXPECT_EQ("  1a2b", hexString(0x1a2b, 6));
    EXPECT_EQ("1234567", hexString(0x1234567, 6));
    EXPECT_EQ("A", printableChar('A'));
    EXPECT_EQ(".", printableChar(0x7f));
    EXPECT_EQ(".", printableChar(0x1f));
    EXPECT_EQ("00:0f:10", bytesToHex({0x00, 0x0f, 0x10}, ":"));
    EXPECT_EQ("00 0f", bytesToHex({0x00, 0x0f}));
    EXPECT_EQ("", bytesToHex({}, ":"));
}

TEST(OxtaUtilTest, HexBlockFitsOnOneLineOrBreaks) {
    const std::string oneLine = hexBlock("OCTET STRING", countingBytes(20));
    EXPECT_EQ("    OCTET STRING:  " + bytesToHex(countingBytes(20), ":") + "\n", oneLine);
    EXPECT_EQ(78u, oneLine.size() - 1);

    const std::vector<unsigned char> bytes21 = countingBytes(21);
    EXPECT_EQ("    OCTET STRING:\n        " + bytesToHex(bytes21, ":") + "\n",
              hexBlock("OCTET STRING", bytes21));

    const std::vector<unsigned char> bytes30 = countingBytes(30);
    EXPECT_EQ("    OCTET STRING:\n        " + bytesToHex(bytes30.data(), 24, ":") + "\n        " +
                  bytesToHex(bytes30.data() + 24, 6, ":") + "\n",
              hexBlock("OCTET STRING", bytes30));

    EXPECT_EQ("    OCTET STRING:  (NULL)", hexBlock("OCTET STRING", std::vector<unsigned char>()));
    // A width with no room for a byte still prints one byte a line.
    EXPECT_EQ("name:\n  00\n  01\n", hexBlock("name", countingBytes(2), 3, 0, ":", 2));
}

TEST(OxtaUtilTest, HexDumpLinesUpAPartialLastLine) {
    const std::vector<unsigned char> bytes{0x41, 0x42, 0x01, 0x43, 0x44};
    EXPECT_EQ("     0: 41 42 01 43    AB.C\n     4: 44" + std::string(9, ' ') + "    D   \n",
              hexDump(bytes.data(), bytes.size(), 4));
    EXPECT_EQ("     0: 41:42    AB\n", hexDump({0x41, 0x42}, 2));
    EXPECT_EQ("", hexDump({}, 4));
    EXPECT_EQ("     0: 41    A\n     1: 42    B\n", hexDump({0x41, 0x42}, 0, " "));
}

TEST(OxtaUtilTest, HeadingAndConversions) {
    EXPECT_EQ("        Key:\n", headingLine("Key", 2, 4));
    EXPECT_FALSE(isPowerOfTwo(0));
    EXPECT_TRUE(isPowerOfTwo(1));
    EXPECT_TRUE(isPowerOfTwo(1024));
    EXPECT_FALSE(isPowerOfTwo(6));
    EXPECT_EQ((std::vector<unsigned char>{0x01, 0x02, 0x03, 0x04}), uint32ToBytes(0x01020304));
    uint32_t value = 7;
    EXPECT_FALSE(bytesToUInt32({1, 2, 3}, value));
    EXPECT_EQ(7u, value);
    EXPECT_TRUE(bytesToUInt32({0xff, 0, 0, 1}, value));
    EXPECT_EQ(0xff000001u, value);
}

TEST(OxtaUtilTest, FilesRoundTripAndMissingFilesReadEmpty) {
    test::TempDir dir;
    const std::string path = dir.path() + "/bytes";
    writeFile(path, countingBytes(300));
    EXPECT_EQ(countingBytes(300), readFile(path));
    writeFile(path, {9});
    EXPECT_EQ(std::vector<unsigned char>{9}, readFile(path));
    EXPECT_TRUE(readFile(dir.path() + "/missing").empty());
}

TEST(OxtaUtilTest, UniqueStampsCountWithinASecond) {
    std::string first = uniqueStamp(), second = uniqueStamp();
    // Taken across a second boundary: take both again.
    if (first.substr(0, first.find('.')) != second.substr(0, second.find('.'))) {
        first = uniqueStamp();
        second = uniqueStamp();
    }
    const size_t dot = first.find('.');
    ASSERT_NE(std::string::npos, dot);
    EXPECT_EQ(first.substr(0, dot), second.substr(0, dot));
    EXPECT_EQ(std::stoul(first.substr(dot + 1)) + 1, std::stoul(second.substr(dot + 1)));
    EXPECT_EQ(first.substr(0, dot), secondsNow().substr(0, dot));
}

TEST(OxtaUtilTest, DumpToTmpWritesANewPrivateFile) {
    EXPECT_FALSE(dumpToTmp("", {1}));
    const std::string name = "oxta-dump-test-" + std::to_string(getpid());
    ASSERT_TRUE(dumpToTmp(name, {1, 2, 3}));
    // The file is the newest stamp of this name: find it through the next stamp.
    const std::string next = uniqueStamp();
    const std::string seconds = next.substr(0, next.find('.'));
    const unsigned counter = static_cast<unsigned>(std::stoul(next.substr(next.find('.') + 1)));
    bool found = false;
    for (long s = std::stol(seconds); s >= std::stol(seconds) - 1 && !found; --s)
        for (unsigned c = 0; c <= counter + 1 && !found; ++c) {
            const std::string path = "/tmp/" + name + "." + std::to_string(s) + "." + std::to_string(c);
            if (readFile(path) == std::vector<unsigned char>{1, 2, 3}) {
                found = true;
                struct stat info;
                ASSERT_EQ(0, stat(path.c_str(), &info));
                EXPECT_EQ(0600u, info.st_mode & 0777);
                unlink(path.c_str());
            }
        }
    EXPECT_TRUE(found);
}

TEST(OxtaUtilTest, ComponentFlagsAreFalseUntilSet) {
    const Component first = static_cast<Component>(7), second = static_cast<Component>(8);
    EXPECT_FALSE(componentFlag(first));
    setComponentFlag(first, true);
    EXPECT_TRUE(componentFlag(first));
    EXPECT_FALSE(componentFlag(second));
    setComponentFlag(first, false);
    EXPECT_FALSE(componentFlag(first));
}

TEST(OxtaUtilTest, DefaultPrintFormatIsOneSharedInstance) {
    const PrintFormat& format = PrintFormat::defaults();
    EXPECT_EQ(&format, &PrintFormat::defaults());
    EXPECT_EQ(":", format.separator);
    EXPECT_EQ(1u, format.indentLevel);
    EXPECT_EQ(4u, format.indentSize);
    EXPECT_EQ(80u, format.lineWidth);
}

}  // namespace
}  // namespace oxta
}  // namespace quorvex
