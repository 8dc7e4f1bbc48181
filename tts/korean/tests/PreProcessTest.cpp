#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "KoreanText.h"
#include "PreProcess.h"
#include "TempDir.h"

namespace {

using kofront_test::euc;

// A dictionary loaded from a file, with its sections as texts.
class Dictionary {
public:
    explicit Dictionary(const std::string& path) {
        memset(&m_pp, 0, sizeof m_pp);
        testing::internal::CaptureStderr();
        EXPECT_EQ(0, InitPreProcess_kr(&m_pp, path.c_str()));
        m_messages = testing::internal::GetCapturedStderr();
    }
    ~Dictionary() { ClearPreProcess_kr(&m_pp); }

    std::vector<std::string> words(char** array) const {
        std::vector<std::string> out;
        for (int i = 0; array[i][0] != 0; ++i) out.push_back(array[i]);
        return out;
    }
    std::vector<std::string> pairs(WordPair** array) const {
        std::vector<std::string> out;
        for (int i = 0; array[i]->key[0] != 0 || array[i]->reading[0] != 0; ++i)
            out.push_back(std::string(array[i]->key) + "=" + array[i]->reading);
        return out;
    }
    std::vector<std::string> numbers() const {
        std::vector<std::string> out;
        for (int i = 0; m_pp.dictPNUM[i].prefix[0] != 0 || m_pp.dictPNUM[i].length != 0; ++i)
            out.push_back(std::string(m_pp.dictPNUM[i].prefix) + "/" +
                          std::to_string(m_pp.dictPNUM[i].length));
        return out;
    }
    bool empty() const {
        return numbers().empty() && words(m_pp.dictNMD).empty() && words(m_pp.dictPMD).empty() &&
               pairs(m_pp.dictSymbols).empty() && pairs(m_pp.dictAbbreviation).empty() &&
               words(m_pp.dictInitialism).empty() && pairs(m_pp.dictAcronym).empty();
    }

    PreProcess m_pp;
    std::string m_messages;
};

using Strings = std::vector<std::string>;

TEST(PreProcessTest, TheExampleFile) {
    quorvex::test::TempDir dir;
    const std::string text = euc(
        "[pNUM]\n1600 8\n[nMD]\n켤레\n[pMD]\n개년\n[symbols]\nA4 에이포\n[abbreviation]\nkcal 킬로칼로리\n"
        "[initialism]\nKTX\n[acronym]\nNASA 나사\n");
    Dictionary d(dir.write("sb.txt", text));
    EXPECT_EQ("", d.m_messages);
    EXPECT_EQ(Strings{"1600/8"}, d.numbers());
    EXPECT_EQ(Strings{euc("켤레")}, d.words(d.m_pp.dictNMD));
    EXPECT_EQ(Strings{euc("개년")}, d.words(d.m_pp.dictPMD));
    EXPECT_EQ(Strings{"A4=" + euc("에이포")}, d.pairs(d.m_pp.dictSymbols));
    EXPECT_EQ(Strings{"kcal=" + euc("킬로칼로리")}, d.pairs(d.m_pp.dictAbbreviation));
    EXPECT_EQ(Strings{"KTX"}, d.words(d.m_pp.dictInitialism));
    EXPECT_EQ(Strings{"NASA=" + euc("나사")}, d.pairs(d.m_pp.dictAcronym));
}

TEST(PreProcessTest, ANamedFileThatCannotBeReadIsNamedOnce) {
    quorvex::test::TempDir dir;
    const std::pair<std::string, std::string> cases[] = {
        // The dictionary is optional: without one nothing is said.
        {"", ""},
        {"/nonexistent/sb.txt", "Error: dictionary(/nonexistent/sb.txt) cannot be opened.\n"},
        {dir.path(), "Error: dictionary(" + dir.path() + ") refused: not a regular file.\n"},
    };
    for (const auto& c : cases) {
        Dictionary d(c.first);
        EXPECT_EQ(c.second, d.m_messages);
        EXPECT_TRUE(d.empty());
    }
}

TEST(PreProcessTest, TheLineGrammar) {
    quorvex::test::TempDir dir;
    const std::string text =
        "FIFA before any header\n"
        "[symbols] with a remark\n"
        "A4 " +
        euc("에이포 종이") +
        "\n"
        "\n"
        " a line beginning with a blank\n"
        "[Symbols]\n"
        "B5 " +
        euc("비오") +
        "\n"
        "[other] leaves the section\n"
        "C6 " +
        euc("씨육") +
        "\r\n"
        "[acronym]\nNASA " +
        euc("나사") + "\n[pNUM]\n1600 eight\n1700 +9\n[acronym]\nESA " + euc("에사") +
        "\n"
        "[initialism]\nKTX\r\n"
        "[abbreviation]\nnoblank\nnothing \n";
    Dictionary d(dir.write("sb.txt", text));
    EXPECT_EQ((Strings{"A4=" + euc("에이포 종이"), "B5=" + euc("비오"), "C6=" + euc("씨육") + "\r"}),
              d.pairs(d.m_pp.dictSymbols));
    EXPECT_EQ((Strings{"NASA=" + euc("나사"), "ESA=" + euc("에사")}), d.pairs(d.m_pp.dictAcronym));
    EXPECT_EQ((Strings{"1600/0", "1700/9"}), d.numbers());
    EXPECT_EQ(Strings{"KTX\r"}, d.words(d.m_pp.dictInitialism));
    // A pair line without a second field is skipped, with a message.
    EXPECT_TRUE(d.pairs(d.m_pp.dictAbbreviation).empty());
    EXPECT_NE(std::string::npos, d.m_messages.find("no second field"));
}

TEST(PreProcessTest, LongLinesArriveInPiecesOf127Bytes) {
    quorvex::test::TempDir dir;
    const std::string full = std::string(63, 'k') + " " + std::string(63, 'r');  // one piece of 127 bytes
    const std::string text = "[symbols]\n" + full + "tail2 X\n" + full + "\n" + full + " blank Y\n[nMD]\n" +
                             std::string(130, 'w') + "\n";
    Dictionary d(dir.write("sb.txt", text));
    const std::string entry = std::string(63, 'k') + "=" + std::string(63, 'r');
    // A rest that is a bare line feed, or begins with a blank, is no entry.
    EXPECT_EQ((Strings{entry, "tail2=X", entry, entry}), d.pairs(d.m_pp.dictSymbols));
    // The first 127 bytes of the word are beyond the field limit; the rest
    // is an entry of its own.
    EXPECT_EQ(Strings{"www"}, d.words(d.m_pp.dictNMD));
}

TEST(PreProcessTest, EntriesBeyondTheReadersLimitsAreRefused) {
    quorvex::test::TempDir dir;
    const std::string text = "[symbols]\n" + std::string(64, 'k') + " r\nok " + std::string(63, 'r') + "\n" +
                             "toolong " + std::string(64, 'r') +
                             "\nmark a\x0c\nsplit \x1b\n[pNUM]\n0123456 10\n012345 10\n12345 3\n";
    Dictionary d(dir.write("sb.txt", text));
    EXPECT_EQ(Strings{"ok=" + std::string(63, 'r')}, d.pairs(d.m_pp.dictSymbols));
    // Ten digits leave six for the prefix; a short number never uses it.
    EXPECT_EQ((Strings{"012345/10", "12345/3"}), d.numbers());
    size_t messages = 0;
    for (size_t at = 0; (at = d.m_messages.find("skipped", at)) != std::string::npos; ++at) ++messages;
    EXPECT_EQ(5u, messages) << d.m_messages;
}

TEST(PreProcessTest, ReleasingTwiceOrUnloadedIsHarmless) {
    PreProcess pp;
    memset(&pp, 0, sizeof pp);
    EXPECT_EQ(0, ClearPreProcess_kr(&pp));
    testing::internal::CaptureStderr();
    InitPreProcess_kr(&pp, "");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(0, ClearPreProcess_kr(&pp));
    EXPECT_EQ(0, ClearPreProcess_kr(&pp));
}

}  // namespace
