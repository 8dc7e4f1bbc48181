// The engine stand-in with the European front end: this executable runs
// where /mtd_exe/TTS holds the built packs (with-pack-root).
#include "EuropeanDriver.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include "ProcessRunner.h"

namespace tts {
namespace {

class EuropeanEngine : public testing::Test {
protected:
    void SetUp() override {
        if (const char* why = std::getenv("ZV_PACK_ROOT_UNAVAILABLE")) GTEST_SKIP() << why;
    }
};

std::vector<std::vector<std::string>> analyse(int language, const std::string& text) {
    EuropeanDriver driver;
    std::string error;
    EXPECT_TRUE(driver.open(EUROFRONT_LIBRARY, language, &error)) << error;
    std::vector<std::vector<std::string>> sentences;
    EXPECT_TRUE(driver.analyse(
        text, [&](const std::vector<std::string>& labels) { sentences.push_back(labels); }, &error))
        << error;
    return sentences;
}

std::string intro() {
    std::ifstream in("/usr/share/doc/flite/examples/intro.txt");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The five names of a label ("pp^p-c+n=nn").
std::vector<std::string> names_of(const std::string& label) {
    std::smatch m;
    static const std::regex names("^([^^]*)\\^([^-]*)-([^+]*)\\+([^=]*)=([^/@]*)[/@]");
    if (!std::regex_search(label, m, names)) return {};
    return {m[1], m[2], m[3], m[4], m[5]};
}

TEST_F(EuropeanEngine, IntroGivesABlockPerSentenceWithConsistentNeighbours) {
    std::vector<std::vector<std::string>> sentences = analyse(1, intro());
    ASSERT_EQ(sentences.size(), 3u);
    static const std::regex english("^[^^]+\\^[^-]+-[^+]+\\+[^=]+=[^/]+/A:.*/T:utt[AB]$");
    for (const auto& labels : sentences) {
        ASSERT_GT(labels.size(), 2u);
        EXPECT_EQ(names_of(labels.front())[2], "pau");
        EXPECT_EQ(names_of(labels.back())[2], "pau");
        for (size_t i = 0; i < labels.size(); ++i) {
            EXPECT_TRUE(std::regex_match(labels[i], english)) << labels[i];
            if (i + 1 == labels.size()) continue;
            std::vector<std::string> a = names_of(labels[i]), b = names_of(labels[i + 1]);
            // The next label's names are this one's, one place on.
            EXPECT_EQ(std::vector<std::string>(a.begin() + 1, a.end()),
                      std::vector<std::string>(b.begin(), b.end() - 1))
                << labels[i] << "\n"
                << labels[i + 1];
        }
    }
}

TEST_F(EuropeanEngine, EachLanguageOpensItsPack) {
    for (int language = 1; language <= 8; ++language) {
        std::vector<std::vector<std::string>> sentences = analyse(language, "Hello world. Again.");
        ASSERT_EQ(sentences.size(), 2u) << language;
        bool english = language == 1;
        EXPECT_EQ(sentences[0][0].find("/T:utt") != std::string::npos, english) << sentences[0][0];
        EXPECT_EQ(sentences[0][0].find("/G:") != std::string::npos, !english) << sentences[0][0];
    }
}

TEST_F(EuropeanEngine, ASentenceWithoutLabelsPrintsNothing) {
    EXPECT_TRUE(analyse(1, "a").empty());
    EXPECT_TRUE(analyse(1, "").empty());
    EXPECT_EQ(analyse(1, "a\n\nHello.").size(), 1u);
}

TEST(EuropeanDriverErrors, AMissingLibraryOrFactoryIsAnError) {
    EuropeanDriver driver;
    std::string error;
    EXPECT_FALSE(driver.open("/nonexistent/libeurofront.so", 1, &error));
    EXPECT_NE(error.find("cannot load /nonexistent/libeurofront.so"), std::string::npos) << error;
    EXPECT_FALSE(driver.open("libc.so.6", 1, &error));
    EXPECT_EQ(error, "libc.so.6 has no CreateLangEnglish and DestroyLangEnglish");
    EXPECT_FALSE(driver.analyse(
        "Hello.", [](const std::vector<std::string>&) { ADD_FAILURE(); }, &error));
    EXPECT_EQ(error, "no European front end is open");
    EXPECT_EQ(make_front_end_driver("none"), nullptr);
    EXPECT_NE(make_front_end_driver("european"), nullptr);
}

TEST(EuropeanDriverErrors, AFrontEndThatNeverFinishesIsAnError) {
    EuropeanDriver driver;
    std::string error;
    ASSERT_TRUE(driver.open(STALLED_EUROPEAN_FRONT_END, 1, &error)) << error;
    size_t sentences = 0;
    EXPECT_FALSE(driver.analyse(
        "Hi.",
        [&](const std::vector<std::string>& labels) {
            ++sentences;
            // A label without its terminator is read to the buffer's end.
            ASSERT_EQ(labels.size(), 1u);
            EXPECT_EQ(labels[0], std::string(EuropeanAnalyserView::kLabelSize, 'x'));
        },
        &error));
    EXPECT_EQ(error, "the European front end did not use up the text");
    // One call per character and one more.
    EXPECT_EQ(sentences, 4u);

    quorvex::test::CommandResult run = quorvex::test::runCommand(
        {TTS_ENGINE, "--driver", "european", "--library", STALLED_EUROPEAN_FRONT_END}, "Hi.");
    EXPECT_EQ(run.exitCode, 1);
}

TEST_F(EuropeanEngine, TheProgramPrintsTheBlocks) {
    quorvex::test::CommandResult run = quorvex::test::runCommand(
        {TTS_ENGINE, "--driver", "european", "--library", EUROFRONT_LIBRARY, "--lang", "2"},
        "Hello world. Is it?");
    EXPECT_EQ(run.exitCode, 0);
    std::vector<std::string> lines;
    std::stringstream out(run.output);
    for (std::string line; std::getline(out, line);) lines.push_back(line);
    // "pau hh ax l ow w er l d pau", a blank line, "pau ih z ih t pau", a blank line.
    ASSERT_EQ(lines.size(), 18u) << run.output;
    EXPECT_EQ(lines[10], "");
    EXPECT_EQ(lines[17], "");
    EXPECT_EQ(names_of(lines[12])[2], "ih");

    EXPECT_EQ(quorvex::test::runCommand({TTS_ENGINE, "--driver", "klingon", "--library", EUROFRONT_LIBRARY})
                  .exitCode,
              2);
    EXPECT_EQ(
        quorvex::test::runCommand({TTS_ENGINE, "--driver", "european", "--library", "/nonexistent.so"}, "Hi.")
            .exitCode,
        1);
    EXPECT_EQ(
        quorvex::test::runCommand({TTS_ENGINE, "--driver", "european", "--library", EUROFRONT_LIBRARY}, "a")
            .output,
        "");
}

}  // namespace
}  // namespace tts
