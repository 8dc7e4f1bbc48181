#include <gtest/gtest.h>

#include <setjmp.h>

#include "FrontEndFixtures.h"

namespace eurofront {
namespace {

using test::joined;
using test::take_strings;
using test::TestUtterance;

// Runs f with flite's error path armed; true when flite reported an error.
template <typename F>
bool flite_error_in(F f) {
    jmp_buf here;
    jmp_buf* before = cst_errjmp;
    cst_errjmp = &here;
    bool failed = setjmp(here) != 0;
    if (!failed) f();
    cst_errjmp = before;
    return failed;
}

const cst_val* always_pronounceable(const cst_item*, const char*) {
    return &val_int_1;
}

TEST(NormalisationValues, TheNewTypesTakeNumbersFliteLeavesFree) {
    // Debian's flite keeps its typed values in one table; these two rows
    // must stay unnamed there for the front end's types to be safe.
    EXPECT_EQ(cst_val_defs[39 / 2].name, nullptr);
    EXPECT_EQ(cst_val_defs[55 / 2].name, nullptr);

    eu_stringtable table{};
    TestUtterance u;
    feat_set(u.features(), "spelling_table", stringtable_val(&table));
    feat_set(u.features(), "aswd_func", aswdfunc_val(always_pronounceable));
    EXPECT_EQ(val_stringtable(feat_val(u.features(), "spelling_table")), &table);
    EXPECT_EQ(val_aswdfunc(feat_val(u.features(), "aswd_func")), &always_pronounceable);
    // Replacing and deleting them releases only the values.
    feat_set(u.features(), "spelling_table", stringtable_val(&table));
    EXPECT_TRUE(flite_error_in([&] { val_stringtable(feat_val(u.features(), "aswd_func")); }));
    EXPECT_TRUE(flite_error_in([&] { val_aswdfunc(feat_val(u.features(), "spelling_table")); }));
}

cst_val* spelled_by_function(cst_item*) {
    return cons_val(string_val("spelled"), nullptr);
}

TEST(NormalisationSpelling, SpellsByTheTableSkippingLettersWithoutEntry) {
    eu_stringtable table{};
    table.entry[static_cast<unsigned char>('a')] = "ey";
    table.entry[static_cast<unsigned char>('b')] = "b iy";
    table.entry[static_cast<unsigned char>('d')] = "";
    table.entry[static_cast<unsigned char>('e')] = "x  y";
    table.entry[0xC3] = "u";
    TestUtterance u;
    feat_set(u.features(), "spelling_table", stringtable_val(&table));
    EXPECT_EQ(joined(take_strings(generic_spell_letters(u.append("Word", "abcde")))), "ey b iy x  y");
    EXPECT_EQ(take_strings(generic_spell_letters(u.append("Word", "e"))),
              (std::vector<std::string>{"x", "", "y"}));
    EXPECT_EQ(joined(take_strings(generic_spell_letters(u.append("Word", "\xC3\xA4")))), "u");
    EXPECT_EQ(generic_spell_letters(u.append("Word", "cd")), nullptr);

    feat_set(u.features(), "spelling_func", itemfunc_val(spelled_by_function));
    EXPECT_EQ(joined(take_strings(generic_spell_letters(u.append("Word", "ab")))), "spelled");
}

TEST(NormalisationSpelling, WithoutTableSaysWhatIsMissing) {
    TestUtterance u;
    testing::internal::CaptureStderr();
    EXPECT_EQ(generic_spell_letters(u.append("Word", "ab")), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Cannot find feature value 'spelling_table'. Please specify the feature value.\n");
}

TEST(NormalisationPronounceable, TestsForVowelsOfTheVoice) {
    TestUtterance u;
    cst_item* word = u.append("Word", "w");
    EXPECT_EQ(val_int(default_aswd(word, "xyz")), 0);
    EXPECT_EQ(val_int(default_aswd(word, "cat")), 1);
    EXPECT_EQ(val_int(default_aswd(nullptr, "cat")), 1);
    EXPECT_EQ(val_int(generic_aswd(word, "xyz")), 0);
    feat_set_string(u.features(), "vowel_string", "y");
    EXPECT_EQ(val_int(default_aswd(word, "xyz")), 1);
    EXPECT_EQ(val_int(default_aswd(word, "cat")), 0);
    feat_set(u.features(), "aswd_func", aswdfunc_val(always_pronounceable));
    EXPECT_EQ(val_int(generic_aswd(word, "bcd")), 1);

    const struct {
        const char* word;
        int pronounceable;
    } english[] = {{"hello", 1}, {"street", 1}, {"bbc", 0}, {"nsa", 0}, {"xkcd", 0}, {"a", 1}};
    for (const auto& c : english) EXPECT_EQ(en_aswd(c.word), c.pronounceable) << c.word;
}

TEST(NormalisationLetters, AWordMarkedAsAcronym) {
    cst_val* words = default_exp_letters(nullptr, "NATO");
    ASSERT_EQ(val_length(words), 1);
    const cst_val* word = val_car(words);
    ASSERT_TRUE(cst_val_consp(word));
    EXPECT_STREQ(val_string(val_car(word)), "NATO");
    EXPECT_STREQ(feat_string(val_features(val_cdr(word)), "acronym"), "1");
    delete_val(words);
}

TEST(NormalisationStrings, SplitsIntoTerminatedPieces) {
    const struct {
        const char* text;
        const char* delimiters;
        int count;
        std::vector<std::string> pieces;
    } cases[] = {
        {"a,b;c", ",;", 3, {"a", "b", "c"}},
        {"a,,b", ",", 3, {"a", "", "b"}},
        {"abc", "", 1, {"abc"}},
        {"", ",", 1, {""}},
        {",", ",", 2, {"", ""}},
    };
    for (const auto& c : cases) {
        int count = 0;
        char* pieces = string_split(c.text, c.delimiters, &count);
        EXPECT_EQ(count, c.count) << c.text;
        for (int i = 0; i < count && i < static_cast<int>(c.pieces.size()); ++i)
            EXPECT_EQ(string_n(pieces, i), c.pieces[i]) << c.text << " piece " << i;
        cst_free(pieces);
    }
    cst_free(string_split("a b", " ", nullptr));
}

TEST(NormalisationCurrency, NamesEachSignByItsWholeSequence) {
    const struct {
        const char* text;
        const char* iso;
    } cases[] = {
        {"$", "USD"},
        {"$12", "USD"},
        {"\xC2\xA4", "EUR"},
        {"\xC2\xA3", "GBP"},
        {"\xC2\xA3"
         "5",
         "GBP"},
        {"\xC2\xA5", "JPY"},
        {"\xC2", nullptr},
        {"\xC2\xA2", nullptr},
        {"x", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) EXPECT_STREQ(money_symbol_to_iso(c.text), c.iso) << c.text;
}

TEST(NormalisationMonths, KnowsTheTwelveInAnyCase) {
    TestUtterance u;
    EXPECT_EQ(month_like(u.append("Token", "May")), 1);
    EXPECT_EQ(month_like(u.append("Token", "DECEMBER")), 1);
    EXPECT_EQ(month_like(u.append("Token", "Mayday")), 0);
    EXPECT_EQ(month_like(u.append("Token", "")), 0);
    EXPECT_EQ(month_like(nullptr), 0);
}

// Tokens in a row; returns the last.
cst_item* tokens(TestUtterance& u, std::initializer_list<const char*> names) {
    cst_item* last = nullptr;
    for (const char* name : names) last = u.append("Token", name);
    return last;
}

TEST(NormalisationEnglishTokens, RegnalAndSectionContexts) {
    const struct {
        std::initializer_list<const char*> tokens;
        int rex;
        int section;
    } cases[] = {
        {{"Louis", "XIV"}, 1, 0},
        {{"King", "Olaf", "II"}, 1, 0},
        {{"the", "countess", "x", "V"}, 1, 0},
        {{"Chapter", "IV"}, 0, 1},
        {{"in", "WAR", "II"}, 0, 1},
        {{"the", "IV"}, 0, 0},
        {{"IV"}, 0, 0},
    };
    for (const auto& c : cases) {
        TestUtterance u;
        cst_item* last = tokens(u, c.tokens);
        EXPECT_EQ(rex_like(last), c.rex) << item_feat_string(last, "name") << " after " << *c.tokens.begin();
        EXPECT_EQ(section_like(last), c.section) << item_feat_string(last, "name");
    }
}

TEST(NormalisationEnglishTokens, StateAbbreviations) {
    const struct {
        std::initializer_list<const char*> tokens;
        const char* next;  // or none
        const char* punc;
        const char* words;
    } cases[] = {
        {{"in", "CA"}, "today", "", "california"},
        {{"in", "NY"}, nullptr, "", "new york"},
        {{"Pittsburgh", "PA"}, nullptr, "", "pennsylvania"},
        {{"Pittsburgh", "PA"}, "Today", ".", "pennsylvania"},
        {{"Pittsburgh", "PA"}, "15213", "", "pennsylvania"},
        {{"Pittsburgh", "PA"}, "1521", "", "(none)"},
        {{"Pittsburgh", "PA"}, "Today", "", "(none)"},
        {{"the", "PA"}, "system", "", "(none)"},
        {{"St", "PA"}, "was", "", "(none)"},
        {{"Charleston", "WV"}, "is", "", "west virginia"},
        {{"in", "XX"}, nullptr, "", "(none)"},
    };
    for (const auto& c : cases) {
        TestUtterance u;
        cst_item* token = tokens(u, c.tokens);
        item_set_string(token, "punc", c.punc);
        if (c.next) u.append("Token", c.next);
        cst_val* words = state_name(item_feat_string(token, "name"), token);
        EXPECT_EQ(words ? joined(take_strings(words)) : "(none)", c.words)
            << *c.tokens.begin() << " " << item_feat_string(token, "name") << " " << (c.next ? c.next : "");
    }
}

TEST(NormalisationEnglishTokens, SplitPointsAndBreaks) {
    const struct {
        const char* text;
        int i;
        int splitable;
    } cases[] = {{"ab", 0, 0}, {"a1", 0, 1}, {"12", 0, 0}, {"1a", 0, 1},
                 {"a-", 0, 1}, {"a", 0, 0},  {"7", 0, 0}};
    for (const auto& c : cases) EXPECT_EQ(text_splitable(c.text, c.i), c.splitable) << c.text;

    cst_val* words = add_break(cons_val(string_val("a"), cons_val(string_val("b"), nullptr)));
    EXPECT_STREQ(val_string(val_car(words)), "a");
    const cst_val* last = val_car(val_cdr(words));
    ASSERT_TRUE(cst_val_consp(last));
    EXPECT_STREQ(val_string(val_car(last)), "b");
    EXPECT_STREQ(feat_string(val_features(val_cdr(last)), "break"), "1");
    delete_val(words);
    EXPECT_EQ(add_break(nullptr), nullptr);
}

}  // namespace
}  // namespace eurofront
