#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "KoreanText.h"
#include "PosLists.h"

namespace {

using kofront_test::euc;

// A syllable context; syllables in UTF-8 (converted), or "NULL".
struct Context {
    std::string lastTag = "NULL", prevLabel = "NULL", prevSyl = "NULL", curSyl = "가", next1 = "NULL",
                next2 = "NULL", next3 = "NULL";
    int runPos = 0, runRest = 0;
};

std::string syllable(const std::string& text) {
    return text == "NULL" ? text : euc(text);
}

// The label list n writes, "" when it writes nothing.
std::string ask(int n, const Context& c) {
    char out[32];
    memset(out, 0, sizeof out);
    const std::string s[5] = {syllable(c.prevSyl), syllable(c.curSyl), syllable(c.next1), syllable(c.next2),
                              syllable(c.next3)};
    auto list = n == 1 ? _PredictPosTag1 : n == 2 ? _PredictPosTag2 : _PredictPosTag3;
    list(c.lastTag.c_str(), c.prevLabel.c_str(), s[0].c_str(), s[1].c_str(), s[2].c_str(), s[3].c_str(),
         s[4].c_str(), c.runPos, c.runRest, out);
    return out;
}

// The cascade: list 1, then 2, then 3.
std::string label(const Context& c) {
    for (int n = 1; n <= 3; ++n) {
        const std::string l = ask(n, c);
        if (!l.empty()) return l;
    }
    return "";
}

Context withLabel(const char* prevLabel) {
    Context c;
    c.prevLabel = prevLabel;
    return c;
}

TEST(PosListsTest, ListsOneAndTwoWriteNothingWithoutAnEntry) {
    Context c = withLabel("B-NN");
    EXPECT_EQ("", ask(1, c));
    EXPECT_EQ("", ask(2, c));
    c = withLabel("NULL");  // nextSyl1 "NULL": list 1 has no such value, list 2 decides
    EXPECT_EQ("", ask(1, c));
    EXPECT_EQ("E-NN", ask(2, c));
    c.next1 = "헉";
    EXPECT_EQ("B-NN", ask(2, c));
    EXPECT_EQ("", ask(2, withLabel("E-VV+EF")));
}

TEST(PosListsTest, ListOne) {
    struct Row {
        const char* prevLabel;
        int runPos, runRest;
        const char* prevSyl;
        const char* next2;
        const char* expected;
    };
    const Row rows[] = {
        {"B-VX", 0, 5, "NULL", "NULL", "E-VX"},    {"B-EF", 0, 0, "NULL", "NULL", "E-EF"},
        {"B-EF", 0, 1, "NULL", "NULL", "B-EF"},    {"B-EF", 0, 1, "NULL", "가", "E-EF"},
        {"B-EF", 0, 3, "NULL", "재", "E-EF"},      {"B-ETN", 0, 4, "NULL", "NULL", "B-ETN"},
        {"B-ETN", 0, 3, "NULL", "NULL", "E-ETN"},  {"E-IC", 0, 0, "예", "NULL", "E-NN"},
        {"E-IC", 0, 0, "자", "NULL", "E-JK"},      {"E-IC", 0, 0, "아", "NULL", "B-JK"},
        {"E-IC", 0, 0, "럼", "NULL", "E-JX"},      {"E-IC", 0, 0, "흠", "NULL", "E-VV"},
        {"E-IC", 0, 0, "가", "NULL", "B-NN"},      {"E-JKV", 3, 0, "NULL", "NULL", "B-JK"},
        {"E-JKV", 2, 0, "NULL", "NULL", "B-NN"},   {"E-NN+VX", 0, 1, "NULL", "NULL", "B-EF"},
        {"E-NN+VX", 0, 0, "NULL", "NULL", "E-EC"}, {"E-JK", 0, 0, "NULL", "NULL", "E-JX"},
    };
    for (const Row& r : rows) {
        Context c = withLabel(r.prevLabel);
        c.runPos = r.runPos;
        c.runRest = r.runRest;
        c.prevSyl = r.prevSyl;
        c.next2 = r.next2;
        EXPECT_EQ(r.expected, ask(1, c)) << r.prevLabel << " " << r.prevSyl << " " << r.next2;
    }
    // The known five-condition rule of the "NULL" entry.
    Context c;
    c.curSyl = "달";
    c.next1 = "라";
    c.next2 = "진";
    c.next3 = "다";
    c.runRest = 3;
    EXPECT_EQ("B-VV+EF", ask(1, c));
    c.runRest = 4;
    EXPECT_EQ("", ask(1, c));
}

TEST(PosListsTest, ListTwo) {
    Context c = withLabel("B-NN+JK");
    c.curSyl = "학";
    c.runRest = 6;
    EXPECT_EQ("E-NN+JK", ask(2, c));
    c = withLabel("B-IC");
    EXPECT_EQ("E-IC", ask(2, c));
    c.runRest = 2;
    c.next2 = "가";
    EXPECT_EQ("B-IC", ask(2, c));
    c = withLabel("B-VV+ETN");
    c.next1 = "힘";
    EXPECT_EQ("B-VV+ETN", ask(2, c));
    c.next1 = "NULL";
    EXPECT_EQ("E-VV+ETN", ask(2, c));
    c = withLabel("E-MM");
    for (const char* n : {"윌", "간", "을", "의", "NULL", "학"}) {
        c.next1 = n;
        c.curSyl = "년";
        c.runRest = 3;
        c.next2 = "장";
        const std::string expected = std::string(n) == "윌"   ? "B-NN+JK"
                                     : std::string(n) == "간" ? "E-NN"
                                     : std::string(n) == "을" ? "B-NN"
                                     : std::string(n) == "의" ? "B-NN"
                                                              : "E-NN";
        EXPECT_EQ(expected, ask(2, c)) << n;
    }
    c.next1 = "간";
    c.curSyl = "학";
    EXPECT_EQ("B-NN", ask(2, c));
    // The six-condition rule of the "NULL" entry, and its other nextSyl3.
    c = withLabel("NULL");
    c.lastTag = "EC";
    c.curSyl = "한";
    c.next1 = "다";
    c.next2 = "면";
    c.runRest = 2;
    EXPECT_EQ("B-VV+EC", ask(2, c));
    c.next3 = "가";
    EXPECT_EQ("B-VX+EC", ask(2, c));
    c.lastTag = "ECX";  // whole-string equality
    EXPECT_EQ("B-NN", ask(2, c));
    // B-VV+EC only ever continues or closes the verb with its ending.
    for (const char* n : {"NULL", "가", "다"}) {
        c = withLabel("B-VV+EC");
        c.next1 = n;
        EXPECT_EQ("E-VV+EC", ask(2, c));
    }
}

TEST(PosListsTest, ListThreeAnswersEveryPreviousLabel) {
    struct Row {
        const char* prevLabel;
        int runPos, runRest;
        const char* next1;
        const char* expected;
    };
    const Row rows[] = {
        {"NULL", 0, 0, "NULL", "B-NN"},       {"E-VV", 0, 2, "가", "B-NN"},
        {"B-XX", 0, 0, "NULL", "B-NN"},       {"E-ETM", 0, 3, "학", "E-NN"},
        {"B-VV+EF", 0, 0, "NULL", "E-VV+EF"}, {"B-VV+EF", 0, 1, "가", "B-VV+EF"},
        {"B-MM", 0, 0, "번", "E-MM"},         {"B-MM", 0, 1, "번", "E-MM"},
        {"B-MM", 0, 1, "개", "B-MM"},         {"B-MA", 0, 0, "학", "E-MA"},
        {"B-MA", 0, 2, "국", "E-MA"},         {"B-MA", 0, 2, "NULL", "B-MA"},
        {"B-MA", 1, 2, "까", "E-MA"},         {"B-MA", 2, 2, "까", "B-MA"},
        {"B-MA", 0, 4, "바", "E-MA"},         {"B-MA", 0, 3, "바", "B-MA"},
    };
    for (const Row& r : rows) {
        Context c = withLabel(r.prevLabel);
        c.runPos = r.runPos;
        c.runRest = r.runRest;
        c.next1 = r.next1;
        EXPECT_EQ(r.expected, ask(3, c)) << r.prevLabel << " " << r.next1 << " " << r.runRest;
    }
}

TEST(PosListsTest, ListThreeAfterAnAdverbSyllable) {
    Context c = withLabel("B-MA");
    c.next1 = "하";
    c.runRest = 2;
    c.lastTag = "EF";
    EXPECT_EQ("B-MA", ask(3, c));
    c.lastTag = "NN";
    EXPECT_EQ("E-MA", ask(3, c));
    c.lastTag = "NULL";
    c.runPos = 2;
    EXPECT_EQ("B-MA", ask(3, c));
    c.runPos = 3;
    EXPECT_EQ("E-MA", ask(3, c));
    c = withLabel("B-MA");
    c.next1 = "이";
    c.runRest = 1;
    c.prevSyl = "나";
    EXPECT_EQ("B-MA", ask(3, c));
    c.runRest = 2;
    c.prevSyl = "가";
    EXPECT_EQ("B-MA", ask(3, c));
    c.prevSyl = "나";
    EXPECT_EQ("E-MA", ask(3, c));
    c = withLabel("B-MA");
    c.next1 = "도";
    c.runRest = 2;
    c.curSyl = "어";
    EXPECT_EQ("B-MA", ask(3, c));
    c.curSyl = "가";
    EXPECT_EQ("E-MA", ask(3, c));
}

TEST(PosListsTest, ListThreeAfterANounFinalSyllable) {
    struct Row {
        const char* cur;
        int runPos, runRest;
        const char* prev;
        const char* next1;
        const char* next2;
        const char* next3;
        const char* expected;
    };
    const Row rows[] = {
        {"을", 0, 0, "NULL", "NULL", "NULL", "NULL", "E-JK"},
        {"를", 1, 2, "NULL", "가", "NULL", "NULL", "E-JK"},
        {"헉", 0, 0, "NULL", "NULL", "NULL", "NULL", "E-JK"},
        {"가", 0, 0, "NULL", "NULL", "NULL", "NULL", "E-JK"},
        {"이", 0, 0, "NULL", "NULL", "NULL", "NULL", "E-JK"},
        {"의", 0, 0, "NULL", "NULL", "NULL", "NULL", "E-JKG"},
        {"은", 0, 0, "NULL", "NULL", "NULL", "NULL", "E-JX"},
        {"는", 2, 3, "NULL", "가", "NULL", "NULL", "E-JX"},
        {"있", 0, 1, "NULL", "다", "NULL", "NULL", "E-VV"},
        {"것", 0, 0, "NULL", "NULL", "NULL", "NULL", "E-NN"},
        {"학", 0, 1, "NULL", "교", "NULL", "NULL", "B-NN"},
        {"된", 0, 0, "NULL", "NULL", "NULL", "NULL", "E-VV+ETM"},
        {"된", 0, 1, "NULL", "다", "NULL", "NULL", "B-VV+EF"},
        {"된", 0, 2, "NULL", "가", "다", "NULL", "B-VV+EC"},
        {"된", 0, 2, "NULL", "가", "는", "NULL", "B-VV+ETM"},
        {"두", 0, 2, "NULL", "가", "NULL", "NULL", "B-NN"},
        {"두", 1, 1, "NULL", "가", "NULL", "NULL", "E-NN"},
        {"두", 2, 1, "NULL", "가", "NULL", "NULL", "B-NN"},
        {"책", 0, 0, "NULL", "NULL", "NULL", "NULL", "E-NN"},
        {"책", 0, 1, "NULL", "상", "NULL", "NULL", "B-NN"},
        {"요", 1, 0, "NULL", "NULL", "NULL", "NULL", "E-VX+EF"},
        {"요", 2, 0, "NULL", "NULL", "NULL", "NULL", "E-JX"},
        {"요", 2, 1, "NULL", "가", "NULL", "NULL", "B-NN"},
        {"에", 0, 1, "NULL", "선", "NULL", "NULL", "B-JK+JX"},
        {"에", 1, 1, "체", "다", "NULL", "NULL", "B-JK"},
        {"에", 1, 1, "가", "다", "NULL", "NULL", "E-JK"},
        {"에", 1, 1, "가", "학", "NULL", "NULL", "B-JK"},
        {"야", 1, 0, "호", "NULL", "NULL", "NULL", "E-JKV"},
        {"야", 1, 0, "뭐", "NULL", "NULL", "NULL", "E-VX+EF"},
        {"야", 1, 0, "학", "NULL", "NULL", "NULL", "E-NN"},
        {"일", 1, 0, "NULL", "NULL", "것", "NULL", "E-VX+ETM"},
        {"일", 1, 0, "NULL", "NULL", "학", "NULL", "E-NN"},
        {"그", 0, 1, "NULL", "래", "도", "NULL", "B-VV+EC"},
        {"그", 0, 1, "NULL", "래", "서", "NULL", "B-NN"},
        {"하", 0, 1, "NULL", "였", "NULL", "NULL", "B-VV+EC"},
        {"하", 0, 1, "NULL", "고", "NULL", "NULL", "E-VV"},
        {"같", 0, 1, "NULL", "이", "NULL", "NULL", "B-JK"},
        {"인", 0, 0, "NULL", "NULL", "NULL", "NULL", "E-VX+ETM"},
        {"인", 0, 1, "NULL", "가", "NULL", "NULL", "B-VX+EF"},
        {"인", 0, 1, "NULL", "데", "NULL", "NULL", "B-VX+EC"},
        {"다", 0, 0, "NULL", "NULL", "NULL", "NULL", "E-VX+EF"},
    };
    for (const Row& r : rows) {
        Context c = withLabel("E-NN");
        c.curSyl = r.cur;
        c.runPos = r.runPos;
        c.runRest = r.runRest;
        c.prevSyl = r.prev;
        c.next1 = r.next1;
        c.next2 = r.next2;
        c.next3 = r.next3;
        EXPECT_EQ(r.expected, ask(3, c))
            << r.cur << " " << r.prev << " " << r.next1 << r.next2 << " " << r.runRest;
    }
}

TEST(PosListsTest, ListThreeAfterANounInnerSyllable) {
    struct Row {
        const char* lastTag;
        int runPos, runRest;
        const char* cur;
        const char* next1;
        const char* next2;
        const char* next3;
        const char* expected;
    };
    const Row rows[] = {
        {"NULL", 0, 0, "가", "NULL", "가", "가", "E-NN"},
        {"NN", 3, 4, "가", "학", "NULL", "NULL", "B-NN"},
        {"NULL", 0, 2, "가", "헉", "NULL", "NULL", "E-NN"},
        {"NULL", 0, 2, "가", "것", "NULL", "NULL", "B-NN"},
        {"NULL", 0, 3, "가", "것", "NULL", "NULL", "E-NN"},
        {"NN", 0, 1, "가", "둑", "NULL", "NULL", "E-NN"},
        {"JX", 0, 1, "가", "둑", "NULL", "NULL", "B-NN"},
        {"NULL", 0, 1, "가", "둑", "NULL", "NULL", "B-NN"},
        {"NULL", 0, 1, "가", "의", "NULL", "NULL", "B-NN"},
        {"NULL", 0, 1, "가", "의", "NULL", "학", "E-NN"},
        {"NULL", 2, 2, "가", "협", "회", "NULL", "E-NN"},
        {"NN", 3, 2, "가", "협", "회", "NULL", "E-NN"},
        {"JK", 3, 2, "가", "협", "회", "NULL", "B-NN"},
        {"NULL", 0, 3, "국", "은", "NULL", "NULL", "B-NN"},
        {"NULL", 0, 3, "담", "은", "NULL", "NULL", "E-NN"},
        {"NULL", 2, 3, "구", "의", "NULL", "NULL", "B-NN"},
        {"NULL", 1, 3, "구", "의", "NULL", "NULL", "E-NN"},
        {"NULL", 6, 3, "가", "로", "라", "NULL", "B-NN"},
        {"NULL", 5, 3, "가", "로", "라", "NULL", "E-NN"},
    };
    for (const Row& r : rows) {
        Context c = withLabel("B-NN");
        c.lastTag = r.lastTag;
        c.runPos = r.runPos;
        c.runRest = r.runRest;
        c.curSyl = r.cur;
        c.next1 = r.next1;
        c.next2 = r.next2;
        c.next3 = r.next3;
        const std::string got = ask(3, c);
        EXPECT_EQ(r.expected, got) << r.next1 << r.next2 << r.next3 << " " << r.lastTag << " " << r.runPos
                                   << "/" << r.runRest;
    }
}

TEST(PosListsTest, ALabelFillsTwentyNineBytes) {
    char out[32];
    memset(out, 'z', sizeof out);
    _PredictPosTag3("NULL", "NULL", "NULL", euc("가").c_str(), "NULL", "NULL", "NULL", 0, 0, out);
    EXPECT_STREQ("B-NN", out);
    for (int i = 4; i < 29; ++i) EXPECT_EQ(0, out[i]) << i;
    EXPECT_EQ('z', out[29]);
}

TEST(PosListsTest, NullNeverEqualsASyllable) {
    // "NULL" as curSyl is no syllable: after "E-NN" it matches no case.
    Context c = withLabel("E-NN");
    c.curSyl = "NULL";
    EXPECT_EQ("E-JK", ask(3, c));
    // A text that only begins like a syllable is none either.
    char out[32] = {0};
    const std::string longer = euc("가") + "x";
    _PredictPosTag3("NULL", "E-NN", "NULL", longer.c_str(), "NULL", "NULL", "NULL", 0, 0, out);
    EXPECT_STREQ("E-JK", out);
}

TEST(PosListsTest, TheCascade) {
    // After a label that no list has an entry for, list 3 starts a noun.
    for (const char* l :
         {"E-EC+EF", "E-EC+ETM", "E-ETN+JK", "E-JKG", "E-NN+JK", "E-NN+JX", "E-NN+VX+EF", "E-VV+EF"})
        EXPECT_EQ("B-NN", label(withLabel(l))) << l;
    EXPECT_EQ("E-VX", label(withLabel("B-VX")));
}

}  // namespace
