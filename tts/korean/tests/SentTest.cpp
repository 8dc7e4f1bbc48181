#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "KoreanText.h"
#include "LingAnal.h"

namespace {

using kofront_test::euc;
using kofront_test::utf8;

// The words FillSent_kr makes of a text (UTF-8 in and out); empty when it
// finds none (and returns -1).
std::vector<std::string> words(const std::string& text) {
    static LingAnal state;
    InitSent_kr(&state.sent);
    std::string copy = euc(text);
    std::vector<std::string> out;
    if (FillSent_kr(&state, &copy[0]) == 0) {
        for (int i = 0; i < GetSizeMyVector_kr(&state.sent); ++i) {
            const Eojeol* e = static_cast<const Eojeol*>(GetValueMyVector_kr(&state.sent, i));
            EXPECT_EQ(-1, e->breakLevel);
            EXPECT_EQ(0, e->pron[0]);
            out.push_back(utf8(e->word));
        }
    } else {
        EXPECT_EQ(0, GetSizeMyVector_kr(&state.sent));
    }
    ClearSent_kr(&state.sent);
    return out;
}

typedef std::vector<std::string> Words;

TEST(SentTest, FillSent) {
    const std::pair<std::string, Words> cases[] = {
        // A gloss of the word before it goes; any other group is read, its
        // parentheses commas that set it off, but the ")" of a group inside
        // a word goes, so that the particle after it stays with a word.
        {"학교(學校)에", {"학교에"}},
        {"학교(학교)에", {"학교에"}},
        {"질문(그리고 답!)을", {"질문,", "그리고", "답!을"}},
        {"가(나(다)라)마 바", {"가,", "나,", "다라마", "바"}},
        {"(가)(나)다", {"가,", "나,", "다"}},
        {"배포판 (학교)", {"배포판,", "학교,"}},
        {"가)나 (다", {"가)나", "(다"}},
        {"가 [sp2] 나", {"가", "나"}},
        {"[sp1] [sp0] 가", {"가"}},
        {"가[sp1] 나", {"가[sp1]", "나"}},
        {"  가 \t  나  ", {"가", "나"}},
        {"가\n나", {"가\n나"}},  // a line end stays inside its token
        {"[sp0] [sp0]", {}},
        {"", {}},
        {"   ", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(c.second, words(c.first)) << c.first;
}

TEST(SentTest, ParenthesesBeyondSixDeepStayLiteral) {
    // Six open parentheses are remembered; a seventh is a plain character,
    // read within the group of the sixth when that closes.
    EXPECT_EQ((Words{"(((((,", "(가,", "나"}), words("(((((((가)나"));
    EXPECT_EQ(Words{"(((((((가"}, words("(((((((가"));
    EXPECT_EQ((Words{std::string(14, '(') + "가,", ")라"}),
              words(std::string(20, '(') + "가" + std::string(7, ')') + "라"));
}

TEST(SentTest, LongTextsStayWithinTheRecords) {
    // A word longer than its field is cut at a character boundary; a text
    // longer than the work buffer is cut there.
    std::string longWord;
    for (int i = 0; i < 1000; ++i) longWord += "가";
    const Words one = words(longWord);
    ASSERT_EQ(1u, one.size());
    EXPECT_EQ(euc(longWord).substr(0, 1278), euc(one[0]));
    std::string many;
    for (int i = 0; i < 6000; ++i) many += "a ";
    EXPECT_EQ(2048u, words(many).size());  // at most 2,048 records
}

TEST(SentTest, RecordsAreMadeEmpty) {
    Sent sent;
    InitSent_kr(&sent);
    EXPECT_EQ(-1, SetEojeolSize_kr(&sent, 0));
    EXPECT_EQ(0, GetSizeMyVector_kr(&sent));
    EXPECT_EQ(0, SetEojeolSize_kr(&sent, 2));
    EXPECT_EQ(0, ExpandEojeol_kr(&sent, 3));
    EXPECT_EQ(5, GetSizeMyVector_kr(&sent));
    EXPECT_EQ(5, sent.capacity);
    for (int i = 0; i < 5; ++i) {
        const Eojeol* e = static_cast<const Eojeol*>(GetValueMyVector_kr(&sent, i));
        EXPECT_EQ(-1, e->breakLevel);
        EXPECT_EQ(0, e->word[0] | e->graph[0] | e->pron[0] | e->plu[0] | e->posTag[0] | e->g2pTags[0]);
    }
    EXPECT_EQ(15364u, sizeof(Eojeol));
    ClearSent_kr(&sent);
}

}  // namespace
