// The engine stand-in with the European front end: this executable runs
// where /mtd_exe/TTS holds the built packs (with-pack-root).
#include "EuropeanDriver.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

#include "EngineTestPaths.h"
#include "LanguageDrivers.h"
#include "ProcessRunner.h"
#include "TempDir.h"

namespace tts {
namespace {

class EuropeanEngine : public testing::Test {
protected:
    void SetUp() override {
        if (const char* why = std::getenv("ZV_PACK_ROOT_UNAVAILABLE")) GTEST_SKIP() << why;
    }
};

std::vector<SentenceLabels> analyse(const std::string& language, const std::string& text) {
    EuropeanDriver driver(EuropeanDriver::languageNumber(language));
    std::string error;
    EXPECT_TRUE(driver.load(EUROFRONT_LIBRARY, "", "", &error)) << error;
    std::vector<SentenceLabels> sentences;
    EXPECT_TRUE(driver.analyse(text, static_cast<size_t>(-1), &sentences, &error)) << error;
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
    std::vector<SentenceLabels> sentences = analyse("usen", intro());
    ASSERT_EQ(sentences.size(), 3u);
    static const std::regex english("^[^^]+\\^[^-]+-[^+]+\\+[^=]+=[^/]+/A:.*/T:utt[AB]$");
    for (const SentenceLabels& sentence : sentences) {
        const std::vector<std::string>& labels = sentence.lines;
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
    for (const char* language : {"usen", "uken", "auen", "ge", "fr", "es", "it", "nl"}) {
        std::vector<SentenceLabels> sentences = analyse(language, "Hello world. Again?");
        ASSERT_EQ(sentences.size(), 2u) << language;
        EXPECT_EQ(sentences[0].sentenceType, 'A');
        EXPECT_EQ(sentences[1].sentenceType, 'B');
        bool english = EuropeanDriver::languageNumber(language) == 1;
        const std::string& label = sentences[0].lines[0];
        EXPECT_EQ(label.find("/T:utt") != std::string::npos, english) << label;
        EXPECT_EQ(label.find("/G:") != std::string::npos, !english) << label;
    }
}

// The centre phones of a text's sentences.
std::vector<std::string> phones(const std::string& language, const std::string& text) {
    std::vector<std::string> out;
    for (const SentenceLabels& sentence : analyse(language, text))
        for (const std::string& label : sentence.lines) out.push_back(names_of(label).at(2));
    return out;
}

TEST_F(EuropeanEngine, FullWidthDigitsAndLettersReadAsAscii) {
    for (const char* language : {"usen", "ge", "fr", "es", "it", "nl"}) {
        const std::vector<std::string> ascii = phones(language, "Es kostet 12 Euro, 1,500 ABC und xyz.");
        EXPECT_EQ(ascii,
                  phones(language,
                         "Es kostet \xef\xbc\x91\xef\xbc\x92 Euro, \xef\xbc\x91\xef\xbc\x8c\xef\xbc\x95"
                         "\xef\xbc\x90\xef\xbc\x90 \xef\xbc\xa1\xef\xbc\xa2\xef\xbc\xa3 und "
                         "\xef\xbd\x98\xef\xbd\x99\xef\xbd\x9a."))
            << language;
        EXPECT_GT(ascii.size(), 20u) << language;
    }
}

TEST_F(EuropeanEngine, ASentenceWithoutLabelsPrintsNothing) {
    EXPECT_TRUE(analyse("usen", "a").empty());
    EXPECT_TRUE(analyse("usen", "").empty());
    EXPECT_EQ(analyse("usen", "a\n\nHello.").size(), 1u);
}

TEST(EuropeanDriverErrors, AMissingLibraryFactoryOrLanguageIsAnError) {
    EuropeanDriver driver(1);
    std::string error;
    EXPECT_FALSE(driver.load("/nonexistent/libeurofront.so", "", "", &error));
    EXPECT_NE(error.find("cannot load the European front end"), std::string::npos) << error;
    EXPECT_FALSE(driver.load("libc.so.6", "", "", &error));
    EXPECT_EQ(error, "the European front end exports no CreateLangEnglish or DestroyLangEnglish");
    std::vector<SentenceLabels> sentences;
    EXPECT_FALSE(driver.analyse("Hello.", 1, &sentences, &error));
    EXPECT_EQ(error, "no European front end is loaded");

    EXPECT_EQ(driverFor("klingon"), nullptr);
    EXPECT_EQ(EuropeanDriver::languageNumber("en"), 0);
    EXPECT_NE(driverFor("nl"), nullptr);
}

TEST(EuropeanDriverErrors, AFrontEndThatNeverFinishesIsAnError) {
    EuropeanDriver driver(1);
    std::string error;
    ASSERT_TRUE(driver.load(STALLED_EUROPEAN_FRONT_END, "", "", &error)) << error;
    std::vector<SentenceLabels> sentences;
    EXPECT_FALSE(driver.analyse("Hi.", static_cast<size_t>(-1), &sentences, &error));
    EXPECT_EQ(error, "the European front end did not use up the text");
    // One call per byte and two more.
    ASSERT_EQ(sentences.size(), 5u);
    // A label without its terminator is read to the buffer's end.
    ASSERT_EQ(sentences[0].lines.size(), 1u);
    EXPECT_EQ(sentences[0].lines[0], std::string(EuropeanAnalyserView::kLabelSize, 'x'));

    quorvex::test::CommandResult run =
        quorvex::test::runCommand({TTS_ENGINE, "--lang", "usen", "--lib", STALLED_EUROPEAN_FRONT_END}, "Hi.");
    EXPECT_EQ(run.exitCode, 1);
}

TEST_F(EuropeanEngine, TheProgramPrintsTheBlocks) {
    quorvex::test::CommandResult run =
        quorvex::test::runCommand({TTS_ENGINE, "--lang", "uken"}, "Hello world. Is it?");
    EXPECT_EQ(run.exitCode, 0);
    std::vector<std::string> lines;
    std::stringstream out(run.output);
    for (std::string line; std::getline(out, line);) lines.push_back(line);
    // "pau hh ax l ow w er l d pau" and "pau ih z ih t pau", each after its
    // sentence line.
    ASSERT_EQ(lines.size(), 18u) << run.output;
    EXPECT_EQ(lines[0], "sentence A 0 10");
    EXPECT_EQ(lines[11], "sentence B 1 6");
    EXPECT_EQ(names_of(lines[13])[2], "ih");

    EXPECT_EQ(quorvex::test::runCommand({TTS_ENGINE, "--lang", "klingon"}).exitCode, 2);
    EXPECT_EQ(
        quorvex::test::runCommand({TTS_ENGINE, "--lang", "usen", "--lib", "/nonexistent.so"}, "Hi.").exitCode,
        1);
    EXPECT_EQ(quorvex::test::runCommand({TTS_ENGINE, "--lang", "usen"}, "a").output, "");
    // An input that is no regular file is refused in one line that names
    // it, a FIFO without a writer at once (timeout ends a hang with 124).
    quorvex::test::TempDir dir;
    const std::string fifo = dir.path() + "/input.fifo";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    for (const std::string& path : {std::string("/tmp"), fifo}) {
        const auto refused = quorvex::test::runCommand(
            {"/bin/sh", "-c", "exec timeout 20 \"$0\" --lang usen --in \"$1\" 2>&1", TTS_ENGINE, path});
        EXPECT_EQ(refused.exitCode, 1) << path;
        EXPECT_EQ(refused.output, "tts_engine: cannot read " + path + ": not a regular file\n");
    }
}

std::vector<std::string> lines_of(const std::string& output) {
    std::vector<std::string> lines;
    std::stringstream out(output);
    for (std::string line; std::getline(out, line);) lines.push_back(line);
    return lines;
}

TEST_F(EuropeanEngine, ANulByteSeparatesTextsInsteadOfEndingTheInput) {
    using namespace std::string_literals;
    quorvex::test::CommandResult run =
        quorvex::test::runCommand({TTS_ENGINE, "--lang", "usen"}, "Hello world.\0Is it?\0"s);
    EXPECT_EQ(run.exitCode, 0);
    std::vector<std::string> lines = lines_of(run.output);
    ASSERT_EQ(lines.size(), 18u) << run.output;
    EXPECT_EQ(lines[0], "sentence A 1 10");
    EXPECT_EQ(lines[11], "sentence B 1 6");
}

// Texts that reach flite's tokenizer fault unless the front end bounds
// them: runs of every punctuation character after a word, about the
// shortest fatal run and beyond it, brackets around a word, white space and
// a long token, and seeded random mixes of punctuation.
std::vector<std::string> hostile_runs() {
    const std::string marks = ".,:;!?\"'`{[(}])";
    std::vector<std::string> texts;
    for (char c : marks)
        for (size_t n : {306, 307, 312, 1000}) texts.push_back("Chapter one" + std::string(n, c));
    for (size_t n : {400, 1000}) texts.push_back(std::string(n, '[') + "one" + std::string(n, ']'));
    texts.push_back(std::string(400, '(') + "one" + std::string(400, ')'));
    texts.push_back("Chapter one" + std::string(3000, ' ') + "two");
    texts.push_back("Chapter one " + std::string(400, 'a'));
    unsigned seed = 79;
    for (int i = 0; i < 4; ++i) {
        std::string text = "Chapter one";
        for (int k = 0; k < 700; ++k) text += marks[(seed = seed * 1103515245 + 12345) % marks.size()];
        texts.push_back(text);
    }
    return texts;
}

TEST_F(EuropeanEngine, PunctuationAndBracketRunsGiveLabelsAndTheEngineSurvives) {
    const std::vector<std::string> texts = hostile_runs();
    std::string joined;
    for (const std::string& text : texts) joined += text + "\n\n";
    // The English sets and the letter-based languages' sets, in a child each.
    for (const char* language : {"usen", "ge"}) {
        quorvex::test::CommandResult run =
            quorvex::test::runCommand({TTS_ENGINE, "--lang", language}, joined);
        ASSERT_EQ(run.exitCode, 0) << language << "\n" << run.output.substr(0, 2000);
        size_t spoken = 0;
        for (const std::string& line : lines_of(run.output))
            if (line.rfind("sentence ", 0) == 0) ++spoken;
        // Every text is spoken, some in more than one sentence where a run
        // was cut.
        EXPECT_GE(spoken, texts.size()) << language;
    }
    // The g2p tool reads a line a text.
    std::string lines;
    for (const std::string& text : texts) lines += text + "\n";
    quorvex::test::CommandResult g2p = quorvex::test::runCommand({G2P_APP, "-pb"}, lines);
    ASSERT_EQ(g2p.exitCode, 0);
    ASSERT_EQ(lines_of(g2p.output).size(), texts.size());
    for (const std::string& phones : lines_of(g2p.output))
        EXPECT_NE(phones.find("w ah n "), std::string::npos) << phones;
}

// The labels of a text, sentence after sentence.
std::vector<std::string> labels_of(const std::string& language, const std::string& text) {
    std::vector<std::string> labels;
    for (const SentenceLabels& sentence : analyse(language, text))
        labels.insert(labels.end(), sentence.lines.begin(), sentence.lines.end());
    return labels;
}

TEST_F(EuropeanEngine, AGraphemePackReadsADecomposedLetterAsTheComposedOne) {
    const struct {
        const char* decomposed;
        const char* composed;
    } cases[] = {
        {"Cafe\xCC\x81 ist gut.", "Caf\xC3\xA9 ist gut."},
        // A word of the pack's table.
        {"Das Haus ist scho\xCC\x88n.", "Das Haus ist sch\xC3\xB6n."},
        // A mark that composes with no letter is read with its letter.
        {"x\xCC\x81 ja.", "x ja."},
    };
    for (const auto& c : cases)
        for (const char* language : {"ge", "fr"})
            EXPECT_EQ(labels_of(language, c.decomposed), labels_of(language, c.composed))
                << language << " " << c.composed;
}

// The engine's standard output is its blocks alone, a "sentence" line and
// as many labels as it counts, whatever letters a grapheme pack reads:
// Latin letters with and without accents, letters typed with combining
// marks and a mark alone, Chinese and Hangul, digits, symbols, an emoji.
TEST_F(EuropeanEngine, AGraphemePackPrintsNothingButTheEnginesBlocks) {
    const std::string text =
        "Hallo Welt. Caf\xC3\xA9, ni\xC3\xB1o, citt\xC3\xA0 und Stra\xC3\x9F"
        "e: \xC3\xA9\xC3\xA9ntje 34 ans!\n"
        "Cafe\xCC\x81 x\xCC\x81 \xE4\xB8\xAD\xE6\x96\x87 \xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4 "
        "\xEA\xB0\x80\xEB\x82\x98 \xC2\xBD \xE2\x82\xAC 2024 \xF0\x9F\x98\x80 \xCE\xB1\xCE\xB2 \xD0\x96 ja?";
    static const std::regex header("^sentence [AB] [01] ([0-9]+)$");
    // Phone names hold any mark ("^" too): a label is told by its fields.
    static const std::regex label("^.+/A:.*/G:.*/J:[0-9]+\\+[0-9]+-[0-9]+$");
    for (const char* language : {"ge", "fr", "es", "it", "nl"}) {
        quorvex::test::CommandResult run = quorvex::test::runCommand({TTS_ENGINE, "--lang", language}, text);
        ASSERT_EQ(run.exitCode, 0) << language;
        const std::vector<std::string> lines = lines_of(run.output);
        size_t blocks = 0;
        for (size_t i = 0; i < lines.size();) {
            std::smatch m;
            ASSERT_TRUE(std::regex_match(lines[i], m, header)) << language << ": " << lines[i];
            const size_t count = std::stoul(m[1]);
            ASSERT_LE(i + 1 + count, lines.size()) << language << ": " << lines[i];
            for (size_t k = i + 1; k <= i + count; ++k)
                EXPECT_TRUE(std::regex_match(lines[k], label)) << language << ": " << lines[k];
            i += 1 + count;
            ++blocks;
        }
        EXPECT_EQ(blocks, 3u) << language << "\n" << run.output.substr(0, 2000);
    }
}

// The CPU seconds of the test's children that a call waits for.
double children_cpu_seconds(const std::function<void()>& call) {
    const auto seconds = [] {
        rusage r{};
        getrusage(RUSAGE_CHILDREN, &r);
        return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
               static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
    };
    const double before = seconds();
    call();
    return seconds() - before;
}

// A grapheme pack spells a character it has no letters for by its code
// point ("u4e2d"). Each costs what its labels cost, as Latin letters do: the
// features of such labels used to walk each syllable's whole phrase, which
// made 2 KB of Chinese characters 30 times as dear a label as Latin text.
TEST_F(EuropeanEngine, AGraphemePackReadsCharactersItDoesNotKnowAtTheCostOfTheirLabels) {
    std::string han, latin;
    while (han.size() < 2048) han += "\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97";
    while (latin.size() < 2048) latin += "Hallo Welt. ";
    const auto seconds_per_label = [](const std::string& text) {
        quorvex::test::CommandResult run;
        const double seconds = children_cpu_seconds([&] {
            run = quorvex::test::runCommand({TTS_ENGINE, "--lang", "ge"}, text);
        });
        EXPECT_EQ(run.exitCode, 0);
        size_t labels = 0;
        for (const std::string& line : lines_of(run.output))
            if (line.rfind("sentence ", 0) != 0) ++labels;
        EXPECT_GT(labels, 1000u);
        return seconds / static_cast<double>(labels);
    };
    const double han_cost = seconds_per_label(han);
    const double latin_cost = seconds_per_label(latin);
    EXPECT_LT(han_cost, 5 * latin_cost) << han_cost << " s against " << latin_cost << " s a label";
}

// The g2p tool takes a line as one text, so its front end sees a whole
// token however long: a line of one token of 3,360 Chinese characters
// (pieces of 63 bytes, more than one blank per 64 bytes of it).
TEST_F(EuropeanEngine, TheG2pToolReadsALongTokenOfMultibyteCharacters) {
    std::string han;
    for (int i = 0; i < 3360; ++i) han += "\xE4\xB8\xAD";
    quorvex::test::CommandResult run = quorvex::test::runCommand({G2P_APP, "-pb"}, han + " one\n");
    ASSERT_EQ(run.exitCode, 0);
    const std::vector<std::string> lines = lines_of(run.output);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("w ah n "), std::string::npos) << lines[0];
}

TEST_F(EuropeanEngine, TheG2pToolTakesANulByteAsTheEndOfAText) {
    using namespace std::string_literals;
    quorvex::test::CommandResult run =
        quorvex::test::runCommand({G2P_APP, "-pb"}, "Hello world.\0Is it?\n\0one"s);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(lines_of(run.output),
              (std::vector<std::string>{"hh ax l ow w er l d ", "ih z ih t ", "", "w ah n "}));
}

// An option pair is cut by flite's tokenizer, which writes past its buffer
// after 307 closing braces: a pair longer than the tool reads is refused.
TEST_F(EuropeanEngine, TheG2pToolRefusesAnOptionPairTooLongForFlitesTokenizer) {
    const std::string braced = std::string(16, '{') + "dorv.phrasal_pauses:1" + std::string(16, '}');
    quorvex::test::CommandResult run = quorvex::test::runCommand({G2P_APP, "-pb", "-O", braced}, "one\n");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, "w ah n \n");
    run = quorvex::test::runCommand({G2P_APP, "-pb", "-O", "dorv.phrasal_pauses:1" + std::string(400, '}')},
                                    "one\n");
    // app() returns -2, as for an unknown option.
    EXPECT_EQ(run.exitCode, 254);
    EXPECT_EQ(run.output, "");
}

TEST_F(EuropeanEngine, EachSentenceIsPrintedAsSoonAsItIsAnalysed) {
    quorvex::test::TempDir dir;
    std::string text;
    for (int i = 0; i < 2000; ++i) text += "Hello world. ";
    const std::string path = dir.write("text", text);
    const auto start = std::chrono::steady_clock::now();
    quorvex::test::PipedChild child =
        quorvex::test::startPiped({TTS_ENGINE, "--lang", "usen", "--in", path}, true);
    ASSERT_GT(child.pid, 0);
    close(child.in);
    // Read to the end, noting when the first block (its line and ten
    // labels) came: while the program still had most of the text to go,
    // not with the rest of the output at the end.
    std::string output;
    double firstBlock = -1;
    const auto seconds = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    while (seconds() < 120) {
        pollfd readable{child.out, POLLIN, 0};
        if (poll(&readable, 1, 1000) <= 0) continue;
        char buffer[65536];
        const ssize_t got = read(child.out, buffer, sizeof buffer);
        if (got <= 0) break;
        output.append(buffer, static_cast<size_t>(got));
        if (firstBlock < 0 && std::count(output.begin(), output.end(), '\n') >= 11) firstBlock = seconds();
    }
    const double end = seconds();
    close(child.out);
    int status = 0;
    waitpid(child.pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(lines_of(output).size(), 2000u * 11);
    ASSERT_GE(firstBlock, 0);
    EXPECT_LT(firstBlock, end / 2) << "first block after " << firstBlock << " s of " << end << " s";
}

}  // namespace
}  // namespace tts
