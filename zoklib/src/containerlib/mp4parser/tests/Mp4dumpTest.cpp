// mp4dump on the test titles and on files broken at their top level: a file
// that parses exits 0, one that does not exits 1 naming the box and its
// offset, in a bounded time and without reading outside the file. (That the
// tool takes what the streaming reader takes is tested with the reader.)
#include <gtest/gtest.h>

#include "MediaTitles.h"
#include "ProcessRunner.h"
#include "TempDir.h"
#include "TestPaths.h"

using namespace quorvex::test;

namespace {

// mp4dump's exit code and what it wrote to standard error; 124 when it did
// not end within 20 seconds.
CommandResult dump(const std::string& file, const std::vector<std::string>& options = {}) {
    std::vector<std::string> argv = {
        "timeout", "20", "/bin/sh", "-c", "\"$0\" \"$@\" 2>&1 >/dev/null", programPath("mp4dump"), file};
    argv.insert(argv.end(), options.begin(), options.end());
    return runCommand(argv);
}

TEST(Mp4dumpTest, TitlesParseWholeAndByFragment) {
    ASSERT_FALSE(mediaTitles().empty());
    for (const char* title : {"vendor_v1", "vendor_v0", "dash_v0", "piff"}) {
        SCOPED_TRACE(title);
        const CommandResult whole = runCommand({programPath("mp4dump"), titlePath(title)});
        EXPECT_EQ(0, whole.exitCode);
        EXPECT_NE(std::string::npos, whole.output.find("--- status 0 (complete)\n"));
        const CommandResult fragment =
            runCommand({programPath("mp4dump"), titlePath(title), "--fragment", "2"});
        EXPECT_EQ(0, fragment.exitCode);
        EXPECT_NE(std::string::npos, fragment.output.find("--- status 0 (complete)\n"));
    }
}

struct Broken {
    const char* name;
    std::string bytes;
    const char* message;
    bool walk;  // found by the top-level walk, so in the fragment mode as well
};

void PrintTo(const Broken& broken, std::ostream* out) {
    *out << broken.name;
}

const std::string FTYP = box("ftyp", std::string("isom") + be32(0) + "isom");  // 20 bytes
const std::string MOOF = box("moof", fullBox("mfhd", 0, 0, be32(1)));

class BrokenFileTest : public ::testing::TestWithParam<Broken> {};

TEST_P(BrokenFileTest, ExitsNonZeroNamingTheBox) {
    TempDir folder;
    const std::string file = folder.write("broken.mp4", GetParam().bytes);
    std::vector<std::vector<std::string>> modes = {{}};
    if (GetParam().walk) modes.push_back({"--fragment", "1"});
    for (const auto& options : modes) {
        SCOPED_TRACE(options.empty() ? "whole file" : "fragment 1");
        const CommandResult result = dump(file, options);
        EXPECT_EQ(1, result.exitCode);
        EXPECT_EQ("mp4dump: " + file + ": " + GetParam().message + "\n", result.output);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, BrokenFileTest,
    ::testing::Values(
        // A 64-bit size that brings the walk back to the file's start.
        Broken{"sizeWrapsTheOffset", FTYP + MOOF + be32(1) + "free" + be64(~uint64_t(0) - 43),
               "box 'free' at offset 44: size 18446744073709551572 runs past the end of the file (60 bytes)",
               true},
        Broken{"sizeAllOnes", FTYP + MOOF + be32(1) + "free" + be64(~uint64_t(0)),
               "box 'free' at offset 44: size 18446744073709551615 runs past the end of the file (60 bytes)",
               true},
        Broken{"boxPastTheEnd", FTYP + MOOF + be32(1000) + "mdat" + std::string(100, 0),
               "box 'mdat' at offset 44: size 1000 runs past the end of the file (152 bytes)", true},
        Broken{"sizeBelowTheHeader", FTYP + MOOF + be32(7) + "free" + std::string(10, 0),
               "box 'free' at offset 44: size 7 is below its header's 8 bytes", true},
        Broken{"headerCutShort", FTYP + MOOF + std::string("\0\0\0", 3),
               "box header at offset 44 cut short by the end of the file", true},
        Broken{"unprintableType",
               FTYP + be32(7) +
                   std::string("\x01"
                               "abc",
                               4),
               "box '\\x01abc' at offset 20: size 7 is below its header's 8 bytes", true},
        Broken{"secondFileType", FTYP + FTYP, "box 'ftyp' at offset 20: a second box where one is allowed",
               false},
        Broken{"movieHeaderVersion2", FTYP + box("moov", fullBox("mvhd", 2, 0, std::string(96, 0))),
               "box 'moov' at offset 20: read failure or end of data", false},
        Broken{"noMovieBox", FTYP, "a required box missing", false}),
    [](const ::testing::TestParamInfo<Broken>& info) { return std::string(info.param.name); });

TEST(Mp4dumpTest, CommandLine) {
    EXPECT_EQ(2, runCommand({programPath("mp4dump")}).exitCode);
    EXPECT_EQ(1, dump("/nonexistent/file.mp4").exitCode);
    TempDir folder;
    const std::string file = folder.write("one.mp4", FTYP + MOOF);
    EXPECT_EQ(1, dump(file, {"--fragment", "2"}).exitCode);
    EXPECT_EQ(1, dump(file, {"--fragment", "x"}).exitCode);
}

}  // namespace
