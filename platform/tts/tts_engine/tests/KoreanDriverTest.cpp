#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>
#include <vector>

#include "EngineTestPaths.h"
#include "KoreanDriver.h"
#include "TempDir.h"

namespace {

using tts::SentenceLabels;

struct Driven {
    explicit Driven(const std::string& text, size_t maxSentences = static_cast<size_t>(-1)) {
        std::string error;
        EXPECT_TRUE(
            driver.load(FAKE_KOREAN_PACK, dir.write("model.ini", ""), dir.write("config.ini", ""), &error))
            << error;
        used = driver.analyse(text, maxSentences, &sentences, &error);
        this->error = error;
    }
    std::vector<std::string> firstLines() const {
        std::vector<std::string> out;
        for (const SentenceLabels& s : sentences) out.push_back(s.lines.at(0));
        return out;
    }
    quorvex::test::TempDir dir;
    tts::KoreanDriver driver;
    std::vector<SentenceLabels> sentences;
    bool used = false;
    std::string error;
};

int refreshCalls() {
    void* pack = dlopen(FAKE_KOREAN_PACK, RTLD_NOW | RTLD_NOLOAD);
    auto calls = reinterpret_cast<int (*)()>(dlsym(pack, "FakePackRefreshCalls"));
    const int n = calls == nullptr ? -1 : calls();
    if (pack != nullptr) dlclose(pack);
    return n;
}

TEST(KoreanDriverTest, ReadsTheLinesOfEverySentenceThatYieldsSome) {
    Driven d("one|two?|three");
    EXPECT_TRUE(d.used);
    EXPECT_EQ((std::vector<std::string>{"L:one", "L:two?", "L:three"}), d.firstLines());
    EXPECT_EQ('A', d.sentences[0].sentenceType);
    EXPECT_EQ('B', d.sentences[1].sentenceType);
    EXPECT_FALSE(d.sentences[1].inputDone);
    EXPECT_TRUE(d.sentences[2].inputDone);
}

TEST(KoreanDriverTest, ACallThatYieldsNothingIsNotSpokenAgain) {
    // The pack leaves the last lines in its buffers when it returns 0.
    Driven d("one|0nothing|0nothing|two");
    EXPECT_EQ((std::vector<std::string>{"L:one", "L:two"}), d.firstLines());
}

TEST(KoreanDriverTest, AbandonsTheTextAfterTheSentencesItAsksFor) {
    Driven d("one|two|three", 2);
    EXPECT_TRUE(d.used);
    EXPECT_EQ((std::vector<std::string>{"L:one", "L:two"}), d.firstLines());
    EXPECT_EQ(1, refreshCalls());
}

TEST(KoreanDriverTest, ANulByteSeparatesTwoTextsAndLosesNothing) {
    // The pack reads a text up to its NUL: what follows is handed over as
    // the next text, in turn, and sentences are counted across both.
    using namespace std::string_literals;
    Driven d("one|two\0three\0\0four"s);
    EXPECT_TRUE(d.used);
    EXPECT_EQ((std::vector<std::string>{"L:one", "L:two", "L:three", "L:four"}), d.firstLines());
    Driven three("one\0two\0three"s, 2);
    EXPECT_EQ((std::vector<std::string>{"L:one", "L:two"}), three.firstLines());
}

TEST(KoreanDriverTest, APackThatNeverUsesUpItsTextIsAnError) {
    Driven d("stuck");
    EXPECT_FALSE(d.used);
    EXPECT_EQ("the Korean pack did not use up the text", d.error);
    EXPECT_TRUE(d.sentences.empty());
}

TEST(KoreanDriverTest, LoadingNeedsTheLibraryAndItsEntryPoints) {
    quorvex::test::TempDir dir;
    const std::string m = dir.write("model.ini", ""), c = dir.write("config.ini", "");
    tts::KoreanDriver driver;
    std::string error;
    EXPECT_FALSE(driver.load("/nonexistent/libkoreanfront.so", m, c, &error));
    EXPECT_NE(std::string::npos, error.find("cannot load the Korean pack")) << error;
    EXPECT_FALSE(driver.load("libm.so.6", m, c, &error));
    EXPECT_EQ("the Korean pack exports no CreateLangKorean or DestroyLangKorean", error);
    std::vector<SentenceLabels> sentences;
    EXPECT_FALSE(driver.analyse("text", 1, &sentences, &error));
    EXPECT_EQ("no Korean pack is loaded", error);
}

TEST(KoreanDriverTest, LoadingNeedsTwoRegularFilesItCanRead) {
    quorvex::test::TempDir dir;
    const std::string m = dir.write("model.ini", ""), c = dir.write("config.ini", "");
    const struct {
        std::string model, config, error;
    } cases[] = {
        {dir.path() + "/none.ini", c, "model.ini " + dir.path() + "/none.ini: No such file or directory"},
        {dir.path(), c, "model.ini " + dir.path() + ": not a regular file"},
        {"/dev/null", c, "model.ini /dev/null: not a regular file"},
        {m, dir.path() + "/none.ini", "config.ini " + dir.path() + "/none.ini: No such file or directory"},
        {m, dir.path(), "config.ini " + dir.path() + ": not a regular file"},
    };
    for (const auto& bad : cases) {
        tts::KoreanDriver driver;
        std::string error;
        EXPECT_FALSE(driver.load(FAKE_KOREAN_PACK, bad.model, bad.config, &error));
        EXPECT_EQ(bad.error, error);
    }
}

}  // namespace
