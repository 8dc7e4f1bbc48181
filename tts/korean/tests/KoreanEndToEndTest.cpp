#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include <string>
#include <vector>

#include "KoreanTestPaths.h"
#include "KoreanText.h"
#include "ProcessRunner.h"
#include "TempDir.h"

namespace {

using kofront_test::euc;
using quorvex::test::CommandResult;
using quorvex::test::runCommand;

// Runs one of the python peers of tests/peers.
CommandResult runPeer(const std::string& peer, const std::string& input,
                      const std::vector<std::string>& args) {
    std::vector<std::string> argv = {ZV_PYTHON3, std::string(KOFRONT_PEERS) + "/" + peer};
    argv.insert(argv.end(), args.begin(), args.end());
    return runCommand(argv, input);
}

// The engine stand-in over the shared library, and the reference model,
// given the same text and settings.
class EngineRun : public testing::Test {
protected:
    // The models the build compiled, as its model.ini names them.
    std::string model(int mode) {
        const std::string generated = KOFRONT_GENERATED;
        return m_dir.write("model" + std::to_string(mode) + ".ini",
                           "CI\t" + std::to_string(mode) + "\nPB\t" + generated + "/phrase_break.crf\nMA\t" +
                               generated + "/transliteration.ma\n");
    }
    std::string config() { return std::string(KOFRONT_SOURCE) + "/data/config.ini"; }

    std::string engine(const std::string& input, int mode, std::vector<std::string> options = {"--euc-kr"}) {
        std::vector<std::string> argv = {KOFRONT_ENGINE, "--model", model(mode), "--config", config()};
        argv.insert(argv.end(), options.begin(), options.end());
        const auto run = runCommand(argv, input);
        EXPECT_EQ(0, run.exitCode);
        return run.output;
    }
    std::string reference(const std::string& eucInput, int mode, std::vector<std::string> options = {}) {
        std::vector<std::string> args = {
            "--pos-model",      std::string(KOFRONT_SOURCE) + "/data/pos_model.txt",
            "--rules",          std::string(KOFRONT_GENERATED) + "/pron_rules.tsv",
            "--hanja",          std::string(KOFRONT_GENERATED) + "/hanja_words.tsv",
            "--verb-endings",   std::string(KOFRONT_SOURCE) + "/data/verb_endings.txt",
            "--english",        std::string(KOFRONT_SOURCE) + "/data/english_words.tsv",
            "--english-phones", std::string(KOFRONT_GENERATED) + "/english_phones.tsv",
            "--loanword-forms", std::string(KOFRONT_SOURCE) + "/data/loanword_forms.tsv",
            "--loanword-rules", std::string(KOFRONT_SOURCE) + "/generators/gen_loanword_lexicon.py",
            "--word-list",      "/usr/share/dict/american-english",
            "--model",          model(mode),
            "--config",         config()};
        args.insert(args.end(), options.begin(), options.end());
        const auto run = runPeer("korean_front_model.py", eucInput, args);
        EXPECT_EQ(0, run.exitCode);
        return run.output;
    }
    void expectWellFormed(const std::string& output, int mode) {
        const auto run = runPeer("korean_label_check.py", output, {"--mode", std::to_string(mode)});
        EXPECT_EQ(0, run.exitCode) << run.output;
    }
    std::string file(const std::string& name) { return m_dir.path() + "/" + name; }

    quorvex::test::TempDir m_dir;
};

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        out.push_back(text.substr(start, end - start));
    return out;
}

// Known sentences: numbers, symbols, entities and Latin words, Hanja,
// parentheses, pause marks, questions, quotations, jamo, the
// pronunciation rule families, verbs that the decision lists take for nouns
// and English words read from their pronunciation.
const char kSentences[] =
    "학교(學校)에 갔다. 국물을 먹었니? 좋아, 값은 3.14원이다! TV를 봤다.\r\n\r\n"
    "같이 가자 [sp1] 신라와 칼날을 보았다. \"그래\" 했다~\n"
    "家國 ㄱㄴ ㅋㅋ 밖에 닭이 있다. 넓게 읽는 꽃이 핥는다. 축하합니다! 맞히다, 놓는 잎을 붙여 굳이.\n"
    "의사의 희망은 무늬 없는 세상이다. 할 것이 없다? 국립 종로 침략 협력 받는 밥물. (가(나)다) 라마.\n"
    "12kg의 사과와 3:30에 만난 Korea. 오늘은 2024년 6월입니다. 서울역에서 부산까지 KTX로 갑니다.\n"
    "119에 걸고 15881234로 010개를 샀다. 5kg과 TV, Computer를 UNESCO에 보냈다.\n"
    "24:00과 03:30에, 12:60 그리고 123:45로 끝났다. 010-1234와 3∼5, U.S.A. 그리고 &amp;lt;를 본다.\n"
    "2024.12.28.에 2024-12-28과 1.2.3, 2024.13.1. 그리고 S 사이즈의 www를 보았다. "
    "Monster와 Xyzzy가 -5도에서 1/2을 1,000원에 3개 사 10월과 6월, 01012345678로 50%를 02-123-4567에 "
    "알렸다.\n"
    "신발을 신고 나갈게요. 아이를 안고 할 수 있는 일을 Ubuntu와 Login에서 찾는 MONSTER가 있다.\n"
    "서울시와 서울대에서 말대로 물질을 70년 동안 180cm 넘게 1도, 8세, mail도 17시에 13시간 16개 97개 보았다. "
    "양말을 신다, 눈을 감다, 아이를 안다. 알 수 있고 만들 수 있는 오늘 거. \"안녕\"이라고 「춘향전」을 "
    "질문(그리고 답)을 (1) 사과 (2) 배 사과 2, 배 3개와 코로나-19를 보았다.\n"
    "debian-user@lists.debian.org로 org:ddp-team debian- 목록, 30℃ 30°C ①번 ⒂ ①②③ ㈜한국 (주)삼성 삼성(주)는 "
    "$1,000에 (사)협회 샀다. [속보]지진이 【단독】대통령 [공지]를 <일요일>이다 【공지】를 보았다.";

TEST_F(EngineRun, KnownSentencesEqualTheReferenceModel) {
    const std::string text = euc(kSentences);
    for (int mode : {1, 2}) {
        const std::string got = engine(text, mode);
        EXPECT_EQ(lines(reference(text, mode)), lines(got)) << "mode " << mode;
        expectWellFormed(got, mode);
        EXPECT_GT(lines(got).size(), 300u);
    }
}

TEST_F(EngineRun, UnicodeInputIsReadAsItsEucKr) {
    EXPECT_EQ(engine(euc(kSentences), 1), engine(kSentences, 1, {}));
    // A character that EUC-KR lacks is a blank.
    EXPECT_EQ(engine(euc("가 나"), 1), engine("가😀나", 1, {}));
}

TEST_F(EngineRun, TheSpecifiedExamples) {
    const std::vector<std::string> ka = {"sentence A 1 4", "x^x-#+k=aa:/S:x@x_x/U:x_x|x",
                                         "x^#-k+aa:=#e/S:1@1_1/U:1_1|1", "#^k-aa:+#e=x/S:1@1_1/U:1_1|1",
                                         "k^aa:-#e+x=x/S:x@x_x/U:x_x|x"};
    EXPECT_EQ(ka, lines(engine(euc("가"), 1)));
    // 좋아: the ㅎ goes before the silent ㅇ; 값: the final ㅄ reads ㅂ.
    const std::vector<std::string> joa = lines(engine(euc("좋아"), 1));
    ASSERT_EQ(6u, joa.size());
    EXPECT_EQ("x^#-z+ow=aa:/S:1@2_2/U:1_1|1", joa[2]);
    EXPECT_EQ("#^z-ow+aa:=#e/S:1@2_2/U:1_1|1", joa[3]);
    EXPECT_EQ("z^ow-aa:+#e=x/S:2@1_2/U:1_1|1", joa[4]);
    const std::vector<std::string> gap = lines(engine(euc("값"), 1));
    ASSERT_EQ(6u, gap.size());
    EXPECT_EQ("#^k-aa+pq:=#e/S:1@1_1/U:1_1|1", gap[3]);
}

TEST_F(EngineRun, TheEngineStopsAfterTheSentencesItAsksFor) {
    const std::string text = euc("가. 나. 다.");
    const std::vector<std::string> out = lines(engine(text, 1, {"--euc-kr", "--sentences", "2"}));
    ASSERT_EQ(10u, out.size());
    EXPECT_EQ("sentence A 0 4", out[0]);
    EXPECT_EQ("sentence A 0 4", out[5]);
    EXPECT_EQ(lines(reference(text, 1, {"--sentences", "2"})), out);
}

TEST_F(EngineRun, ANulByteSeparatesTextsInsteadOfEndingTheInput) {
    // The pack reads a text up to its NUL; the engine hands over what
    // follows it as the next text.
    const std::string text = euc("가.") + std::string(1, '\0') + euc("나.");
    const std::vector<std::string> out = lines(engine(text, 1));
    ASSERT_EQ(10u, out.size());
    EXPECT_EQ("sentence A 1 4", out[0]);
    EXPECT_EQ("sentence A 1 4", out[5]);
    EXPECT_EQ(out[7].substr(0, 12), "x^#-n+aa:=#e");
}

TEST_F(EngineRun, TheDebianFaqInKorean) {
    // The FAQ must be there (debian-faq-ko): an image without it fails here.
    const std::string corpus = file("faq.euc");
    const auto made = runPeer("korean_corpus.py", "", {corpus});
    ASSERT_EQ(0, made.exitCode) << "the Korean FAQ of debian-faq-ko is missing";
    const auto text = runCommand({"cat", corpus});
    ASSERT_GT(text.output.size(), 100000u);
    const std::string got = engine("", 1, {"--euc-kr", "--in", corpus});
    expectWellFormed(got, 1);
    EXPECT_EQ(lines(reference(text.output, 1)), lines(got));
}

std::string repeated(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

TEST_F(EngineRun, EdgeStrings) {
    std::string blankFree;
    while (blankFree.size() < 65536) blankFree += euc("가나다라마바사");
    std::string leads;
    for (int lead = 0x82; lead <= 0xA0; ++lead) leads += std::string{static_cast<char>(lead), 'A'};
    const std::string cases[] = {
        blankFree.substr(0, 65536),
        std::string(65536, 'a'),
        std::string(20, '(') + euc("가나다") + ")))" + euc("라마"),
        euc("가나") + "\xb0",
        leads + euc("가"),
        euc("家國學校") + "\xca\xa1\xfd\xfe",
        euc("ㄱㄴㅏㅑ ㅋㅋㅋ 가 ㅎ"),
        std::string(3000, ',') + euc("가"),
        euc("가, ") + std::string(5000, '.'),
        // Symbols the filter reads as words, which lengthen the sentence
        // (㈜ five times), and runs of words and marks that make records.
        repeated(euc("㈜"), 2100),
        repeated("$1", 2100) + euc("①℃°C(주)"),
        repeated(euc("\"가\"를 「나」는 (다)라 "), 200),
        repeated("a@b:c-", 700),
        repeated(euc("코로나-19"), 450),
    };
    for (const std::string& text : cases) {
        const std::string got = engine(text, 2);
        expectWellFormed(got, 2);
        EXPECT_EQ(lines(reference(text, 2)), lines(got)) << text.substr(0, 40);
    }
}

// What tts_engine writes to standard error, and its exit code, for a text.
CommandResult engineErrors(const std::string& model, const std::string& config) {
    return runCommand({"/bin/sh", "-c", "exec \"$0\" --model \"$1\" --config \"$2\" 2>&1 >/dev/null",
                       KOFRONT_ENGINE, model, config},
                      euc("가"));
}

TEST_F(EngineRun, AConfigurationFileItCannotReadIsAnErrorThatNamesIt) {
    const std::string good = model(1), none = file("none.ini");
    const std::pair<std::string, std::string> cases[][2] = {
        {{none, config()}, {none, "No such file or directory"}},
        {{m_dir.path(), config()}, {m_dir.path(), "not a regular file"}},
        {{"/dev/null", config()}, {"/dev/null", "not a regular file"}},
        {{good, none}, {none, "No such file or directory"}},
        {{good, m_dir.path()}, {m_dir.path(), "not a regular file"}},
    };
    for (const auto& c : cases) {
        const CommandResult run = engineErrors(c[0].first, c[0].second);
        EXPECT_EQ(1, run.exitCode) << c[1].first;
        EXPECT_NE(std::string::npos, run.output.find(c[1].first + ": " + c[1].second)) << run.output;
    }
}

TEST_F(EngineRun, WithoutTheOptionalDictionaryARunSaysNothing) {
    const CommandResult run = engineErrors(model(1), config());
    EXPECT_EQ(0, run.exitCode);
    EXPECT_EQ("", run.output);
}

TEST_F(EngineRun, AModelFileThatModelIniNamesAndThePackRefusesFailsTheRun) {
    // Each model named must load, and the phrase-break and transliteration
    // models must be named: the run fails with one line that names the file.
    const std::string generated = KOFRONT_GENERATED, none = file("none.bin");
    const std::string pb = "PB\t" + generated + "/phrase_break.crf\n";
    const std::string ma = "MA\t" + generated + "/transliteration.ma\n";
    const std::string garbage = m_dir.write("garbage.bin", "#binary,crf\x01\x02 not a model");
    const struct {
        std::string ini, named;
    } cases[] = {
        {"", "(PB)"},
        {ma, "(PB)"},
        {pb, "(MA)"},
        {"PB\t" + none + "\n" + ma, none},
        {"PB\t" + garbage + "\n" + ma, garbage},
        {pb + "MA\t" + garbage + "\n", garbage},
        {pb + "MA\t" + none + "\n", none},
        {pb + ma + "SB\t" + none + "\n", none},
        {pb + ma + "SB\t" + m_dir.path() + "\n", m_dir.path()},
    };
    for (const auto& c : cases) {
        const CommandResult run = engineErrors(m_dir.write("refused.ini", c.ini), config());
        EXPECT_EQ(1, run.exitCode) << c.ini;
        EXPECT_NE(std::string::npos, run.output.find(c.named)) << c.ini << ": " << run.output;
        EXPECT_EQ(1, std::count(run.output.begin(), run.output.end(), '\n')) << run.output;
    }
}

TEST_F(EngineRun, AnInputItCannotReadIsOneLineThatNamesIt) {
    // A FIFO that nobody writes to is refused too, at once: opening it must
    // not wait for a writer (timeout ends a run that hangs with 124).
    const std::string none = file("none.txt"), fifo = file("input.fifo");
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    for (const std::string& path : {m_dir.path(), none, fifo, std::string("/dev/zero")}) {
        const CommandResult run = runCommand(
            {"/bin/sh", "-c", "exec timeout 20 \"$0\" --model \"$1\" --config \"$2\" --in \"$3\" 2>&1",
             KOFRONT_ENGINE, model(1), config(), path},
            "");
        EXPECT_EQ(1, run.exitCode) << path;
        EXPECT_EQ(0u, run.output.find("tts_engine: cannot read " + path)) << run.output;
        EXPECT_EQ(1, std::count(run.output.begin(), run.output.end(), '\n')) << run.output;
    }
}

TEST_F(EngineRun, TheValidatorCatchesBrokenBlocks) {
    const std::string good = engine(euc("학교에 갔다"), 1);
    expectWellFormed(good, 1);
    std::string swapped = good;
    swapped.replace(swapped.find("hh+aa"), 5, "hh+ax");  // a window that disagrees
    const auto run = runPeer("korean_label_check.py", swapped, {"--mode", "1"});
    EXPECT_NE(0, run.exitCode);
}

}  // namespace
