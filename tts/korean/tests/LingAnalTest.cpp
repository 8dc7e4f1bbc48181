#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "KoreanText.h"
#include "LingAnal.h"
#include "TempDir.h"
#include "WaitFor.h"

namespace {

using kofront_test::euc;

LingAnal readModel(const std::string& text) {
    LingAnal state;
    memset(&state, 0, sizeof state);
    state.outputMode = 1;
    FILE* file = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    ReadModelIni(file, &state);
    fclose(file);
    return state;
}

LingAnal readConfig(const std::string& text) {
    LingAnal state;
    memset(&state, 0, sizeof state);
    for (float& w : state.breakWeights) w = 1.0f;
    for (float& f : state.breakSyllTable) f = 1.0f;
    FILE* file = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    ReadConfigIni(file, &state);
    fclose(file);
    return state;
}

// Every file the front end reads from outside must be a regular file of at
// most 8 MiB: an endless device, a FIFO without a writer or a folder would
// hold InitialLoad, and a huge file its memory. The optional files (the
// dictionary and the two models) are then left out with a message; the two
// configuration files fail the load.
TEST(LingAnalTest, EveryFileIsARegularFileWithinItsCap) {
    quorvex::test::TempDir dir;
    const std::string fifo = dir.path() + "/fifo";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    const std::string huge = dir.write("huge", "");
    ASSERT_EQ(0, truncate(huge.c_str(), (8L << 20) + 1));
    const std::string config = dir.write("config.ini", "PBWeight\t1 1 1\n");
    const struct {
        std::string path;
        const char* fault;
    } files[] = {
        {"/dev/zero", "not a regular file"},
        {fifo, "not a regular file"},
        {dir.path(), "not a regular file"},
        {huge, "larger than 8 MiB"},
    };
    for (const auto& f : files) {
        for (const char* key : {"SB", "PB", "MA"}) {
            const std::string model = dir.write("model.ini", std::string(key) + "\t" + f.path + "\n");
            LingAnal state;
            memset(&state, 0, sizeof state);
            testing::internal::CaptureStderr();
            int loaded;
            {
                quorvex::test::Deadline deadline(20, std::string(key) + " " + f.path);
                loaded = InitLingAnal_kr(&state, model.c_str(), config.c_str());
            }
            const std::string messages = testing::internal::GetCapturedStderr();
            EXPECT_EQ(0, loaded) << key << " " << f.path;
            EXPECT_NE(std::string::npos, messages.find(f.path + ") refused: " + f.fault))
                << key << " " << messages;
            ClearLingAnal_kr(&state);
        }
        for (const char* which : {"model.ini", "config.ini"}) {
            const std::string model = dir.write("model.ini", "CI\t1\n");
            const bool isModel = strcmp(which, "model.ini") == 0;
            LingAnal state;
            memset(&state, 0, sizeof state);
            testing::internal::CaptureStderr();
            int loaded;
            {
                quorvex::test::Deadline deadline(20, std::string(which) + " " + f.path);
                loaded = InitLingAnal_kr(&state, isModel ? f.path.c_str() : model.c_str(),
                                         isModel ? config.c_str() : f.path.c_str());
            }
            const std::string messages = testing::internal::GetCapturedStderr();
            EXPECT_EQ(-1, loaded) << which << " " << f.path;
            EXPECT_EQ("Error: " + std::string(which) + "(" + f.path + ") refused: " + f.fault + ".\n",
                      messages);
            ClearLingAnal_kr(&state);
        }
    }
}

TEST(LingAnalTest, ModelIni) {
    struct Case {
        std::string text;
        const char* sb;
        const char* pb;
        const char* ma;
        int mode;
    };
    const Case cases[] = {
        {"SB\t/a/sb.txt\nPB\t/a/pb.bin\nMA\t/a/ma.bin\nCI\t2\n", "/a/sb.txt", "/a/pb.bin", "/a/ma.bin", 2},
        {"SB\t/a\tcomment\n", "/a", "", "", 1},               // a value ends at a tab
        {"\t\tPB\t/b", "", "/b", "", 1},                      // leading tabs; no line end at the end
        {"SBX\t/x\nsb\t/y\nSB /z\n", "", "", "", 1},          // other keys; a blank is no tab
        {"SB\t/first\nSB\t/second\n", "/second", "", "", 1},  // the later line wins
        {"SB\t\nSB\t/kept\nSB\t\n", "/kept", "", "", 1},      // a key without value changes nothing
        {"CI\tword\n", "", "", "", 0},                        // not a number: 0
        {"CI\t-3x\n", "", "", "", -3},
        {"CI\t99999999999999999999\n", "", "", "", 2147483647},
        {"", "", "", "", 1},
    };
    for (const Case& c : cases) {
        const LingAnal state = readModel(c.text);
        EXPECT_STREQ(c.sb, state.sbPath) << c.text;
        EXPECT_STREQ(c.pb, state.pbPath) << c.text;
        EXPECT_STREQ(c.ma, state.maPath) << c.text;
        EXPECT_EQ(c.mode, state.outputMode) << c.text;
    }
}

TEST(LingAnalTest, APathIsCutToItsField) {
    const LingAnal state = readModel("SB\t" + std::string(3000, 'p') + "\n");
    EXPECT_EQ(std::string(1279, 'p'), state.sbPath);
}

TEST(LingAnalTest, ALongLineIsReadInPieces) {
    // The piece after the first 10,239 bytes is a line of its own.
    const LingAnal state = readModel(std::string(10239, 'x') + "SB\t/piece\n");
    EXPECT_STREQ("/piece", state.sbPath);
}

TEST(LingAnalTest, ConfigIni) {
    LingAnal state = readConfig("PBWeight\t0.5 0.25 2\n");
    EXPECT_FLOAT_EQ(0.5f, state.breakWeights[0]);
    EXPECT_FLOAT_EQ(0.25f, state.breakWeights[1]);
    EXPECT_FLOAT_EQ(2.0f, state.breakWeights[2]);
    state = readConfig("PBWeight\t0.5\nPBWeight 0.1 0.1 0.1\nPBWeight\tx 3\n");  // missing numbers stay
    EXPECT_FLOAT_EQ(0.5f, state.breakWeights[0]);
    EXPECT_FLOAT_EQ(1.0f, state.breakWeights[1]);
    state = readConfig("PBWeight\tinf nan 1e99\n");  // only finite numbers
    EXPECT_FLOAT_EQ(1.0f, state.breakWeights[0]);

    state = readConfig("PBSyllCnt\t5 0.7\nPBSyllCnt\t10 0.9\n");
    for (int i = 0; i < 100; ++i)
        EXPECT_FLOAT_EQ(i < 5 ? 1.0f : i < 10 ? 0.7f : 0.9f, state.breakSyllTable[i]) << i;
    state = readConfig("PBSyllCnt\t10 0.9\nPBSyllCnt\t5 0.7\n");
    for (int i = 0; i < 100; ++i) EXPECT_FLOAT_EQ(i < 5 ? 1.0f : 0.7f, state.breakSyllTable[i]) << i;
    state = readConfig("PBSyllCnt\t100 0.5\nPBSyllCnt\t-1 0.5\nPBSyllCnt\t3\nPBSyllCnt\tx 0.5\n");
    for (int i = 0; i < 100; ++i) EXPECT_FLOAT_EQ(1.0f, state.breakSyllTable[i]) << i;
    state = readConfig("");
    EXPECT_FLOAT_EQ(1.0f, state.breakWeights[2]);
}

TEST(LingAnalTest, MissingConfigurationFiles) {
    quorvex::test::TempDir dir;
    const std::string model = dir.write("model.ini", "CI\t2\nSB\t/sb\n");
    const std::string config = dir.write("config.ini", "PBWeight\t0.5 0.5 0.5\n");
    static LingAnal state;
    testing::internal::CaptureStderr();
    EXPECT_EQ(-1, InitLingAnal_kr(&state, (dir.path() + "/none.ini").c_str(), config.c_str()));
    EXPECT_EQ("File not found: model.ini (" + dir.path() + "/none.ini)\n",
              testing::internal::GetCapturedStderr());
    EXPECT_EQ(1, state.outputMode);
    testing::internal::CaptureStderr();
    EXPECT_EQ(-1, InitLingAnal_kr(&state, model.c_str(), (dir.path() + "/none.ini").c_str()));
    EXPECT_EQ("File not found: config.ini (" + dir.path() + "/none.ini)\n",
              testing::internal::GetCapturedStderr());
    // What model.ini said stays; the weights are the defaults.
    EXPECT_EQ(2, state.outputMode);
    EXPECT_STREQ("/sb", state.sbPath);
    EXPECT_FLOAT_EQ(1.0f, state.breakWeights[0]);
    EXPECT_EQ(0, InitLingAnal_kr(&state, model.c_str(), config.c_str()));
    EXPECT_FLOAT_EQ(0.5f, state.breakWeights[0]);
    EXPECT_EQ(0, ClearLingAnal_kr(&state));
}

TEST(LingAnalTest, ASentenceWithoutPronunciationFails) {
    static LingAnal state;
    state.outputMode = 1;
    InfoLab result;
    InitInfoLab_kr(&result);
    // Nothing here reads as Hangul: symbols without a reading, punctuation,
    // a pause mark.
    const std::string cases[] = {"#$ &*", ", . ", "[sp1]", ""};
    for (const std::string& text : cases) {
        std::string copy = text;
        EXPECT_EQ(-1, ProcessLingAnal_kr(&state, &copy[0], &result)) << text;
        EXPECT_EQ(0, result.count);
        EXPECT_EQ(0, GetSizeMyVector_kr(&state.sent));
        EXPECT_EQ(nullptr, state.sent.data);
    }
    // Records without Hangul go; the others stay in their order.
    std::string text = euc("가 #$ 나\r\n");
    ASSERT_EQ(0, ProcessLingAnal_kr(&state, &text[0], &result));
    EXPECT_EQ(4, result.count);  // k aa: n aa:
    EXPECT_EQ(2, result.items[0].sentenceEojeolCount);
    EXPECT_STREQ("n", result.items[2].phone);
    ClearInfoLab_kr(&result);
}

}  // namespace
