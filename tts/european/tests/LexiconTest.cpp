#include "Lexicon.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>

#include "FrontEndFixtures.h"

namespace eurofront {
namespace {

using test::cmu_lexicon;
using test::fixture_lexicon;
using test::joined;
using test::take_strings;

std::string dictionaries(const eu_lexicon& lexicon, const char* word, const char* pos, int n) {
    cst_val* phones = lex_lookup_dictionaries(&lexicon, word, pos, n);
    return phones ? joined(take_strings(phones)) : "(none)";
}

TEST(LexiconTranscripts, TheEntriesOfAWordAreItsTranscriptsInOrder) {
    eu_lexicon lexicon = fixture_lexicon(true);
    EXPECT_EQ(lex_count_transcripts(&lexicon, "read", nullptr), 2);
    EXPECT_EQ(dictionaries(lexicon, "read", nullptr, 0), "r iy1 d");
    EXPECT_EQ(dictionaries(lexicon, "read", nullptr, 1), "r eh1 d");
    EXPECT_EQ(dictionaries(lexicon, "read", nullptr, 2), "(none)");
    EXPECT_EQ(lex_count_transcripts(&lexicon, "tomato", nullptr), 3);
    EXPECT_EQ(dictionaries(lexicon, "tomato", nullptr, 2), "t ow0 m ey1 t ow0");
    // The part of speech plays no part in choosing a transcript.
    EXPECT_EQ(lex_count_transcripts(&lexicon, "project", "v"), 2);
    EXPECT_EQ(dictionaries(lexicon, "project", "v", 0), "p r aa1 jh eh0 k t");
    EXPECT_EQ(lex_count_transcripts(&lexicon, "zebra", nullptr), 1);
    EXPECT_EQ(lex_count_transcripts(&lexicon, "unknown", nullptr), 1);
}

TEST(LexiconTranscripts, WithOneTranscriptPerWordThePartOfSpeechChoosesTheEntry) {
    eu_lexicon lexicon = fixture_lexicon(false);
    EXPECT_EQ(lex_count_transcripts(&lexicon, "read", nullptr), 1);
    EXPECT_EQ(dictionaries(lexicon, "project", "v", 0), "p r ax0 jh eh1 k t");
    EXPECT_EQ(dictionaries(lexicon, "project", "n", 0), "p r aa1 jh eh0 k t");
    // No entry under "j" or without a part of speech: the word's first.
    EXPECT_EQ(dictionaries(lexicon, "project", "j", 0), "p r aa1 jh eh0 k t");
    EXPECT_EQ(dictionaries(lexicon, "project", nullptr, 0), "p r aa1 jh eh0 k t");
}

TEST(LexiconSearch, FindsEveryWordAndNothingBetweenThem) {
    eu_lexicon lexicon = fixture_lexicon(false);
    const struct {
        const char* word;
        const char* phones;
    } cases[] = {
        {"a", "ax0"},
        {"b", "b iy1"},
        {"hello", "hh eh0 l ow1"},
        {"world", "w er1 l d"},
        {"zebra", "z iy1 b r ax0"},
        {"", "(none)"},
        {"aa", "(none)"},
        {"hell", "(none)"},
        {"helloo", "(none)"},
        {"zzz", "(none)"},
        {"0", "(none)"},
        {"readread", "(none)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dictionaries(lexicon, c.word, nullptr, 0), c.phones) << c.word;
        EXPECT_EQ(in_lex(&lexicon, c.word, nullptr), std::string(c.phones) != "(none)") << c.word;
    }
    std::string long_word(200, 'a');
    EXPECT_EQ(dictionaries(lexicon, long_word.c_str(), nullptr, 0), "(none)");
}

TEST(LexiconSearch, EndsOnDataOfAnyShape) {
    // Data a pack could get wrong: no separators, only separators, a key
    // without its end. Each search ends, finding nothing or an entry.
    std::vector<std::vector<unsigned char>> shapes = {
        {0, 1, 2, 3, 4, 5, 6, 7},
        {255, 255, 255, 255, 255},
        {0, 1, 255, 'x', 'a', 'b'},
        {0, 255, 0, 255, 0, 255},
        {0},
    };
    const char* phones[] = {"_epsilon_", "p1", "p2", "p3", "p4", "p5", "p6", "p7", nullptr};
    for (auto& data : shapes) {
        eu_lexicon lexicon{};
        lexicon.flite.data = data.data();
        lexicon.flite.num_bytes = static_cast<int>(data.size());
        lexicon.flite.phone_table = const_cast<char**>(phones);
        for (int multi = 0; multi < 2; ++multi) {
            lexicon.multi_transcript = multi;
            for (const char* word : {"a", "ab", "zz", ""}) {
                for (int n = 0; n < 3; ++n) {
                    int found =
                        find_lexicon_entry(&lexicon, word[0] ? (std::string("0") + word).c_str() : "0", n);
                    EXPECT_LT(found, lexicon.flite.num_bytes);
                }
            }
        }
    }
}

eu_lexicon with_addenda(char*** addenda) {
    eu_lexicon lexicon = fixture_lexicon(true);
    lexicon.flite.addenda = addenda;
    lexicon.flite.lts_rule_set = cmu_lex_init()->lts_rule_set;
    return lexicon;
}

TEST(LexiconAddenda, MatchesByPartOfSpeechLetterOrAny) {
    const char* noun[] = {"nread", "r ih1 d", nullptr};
    const char* empty[] = {"0quiet", nullptr};
    const char* any[] = {"0zork", "z", "ao1", "r", "k", nullptr};
    char** entries[] = {const_cast<char**>(noun), const_cast<char**>(empty), const_cast<char**>(any),
                        nullptr};
    eu_lexicon lexicon = with_addenda(entries);

    // An entry without a part of speech stands for every one.
    for (const char* pos : {"v", "n", static_cast<const char*>(nullptr)}) {
        EXPECT_EQ(dictionaries(lexicon, "zork", pos, 0), "z ao1 r k") << (pos ? pos : "none");
        EXPECT_EQ(in_lex(&lexicon, "zork", pos), 1);
    }

    EXPECT_EQ(dictionaries(lexicon, "read", "n", 0), "r ih1 d");
    EXPECT_EQ(dictionaries(lexicon, "read", nullptr, 0), "r ih1 d");
    // Another letter misses the addenda and reaches the entry data.
    EXPECT_EQ(dictionaries(lexicon, "read", "v", 0), "r iy1 d");
    // A word of the addenda has one transcript.
    EXPECT_EQ(lex_count_transcripts(&lexicon, "read", "n"), 1);
    EXPECT_EQ(lex_count_transcripts(&lexicon, "read", "v"), 2);

    // An entry without phones counts as in the lexicon but gives none, so
    // the full lookup takes the letter-to-sound rules.
    EXPECT_EQ(dictionaries(lexicon, "quiet", nullptr, 0), "(none)");
    EXPECT_EQ(in_lex(&lexicon, "quiet", nullptr), 1);
    int found = -1;
    cst_val* phones = lex_lookup(&lexicon, "quiet", nullptr, 0, &found);
    EXPECT_EQ(found, 0);
    EXPECT_EQ(joined(take_strings(phones)),
              joined(take_strings(lts_apply("quiet", "", lexicon.flite.lts_rule_set))));
}

TEST(LexiconLookup, ATranscriptBeyondTheWordsFallsBackToLetterToSound) {
    eu_lexicon lexicon = with_addenda(nullptr);
    int found = -1;
    EXPECT_EQ(joined(take_strings(lex_lookup(&lexicon, "read", nullptr, 1, &found))), "r eh1 d");
    EXPECT_EQ(found, 1);
    cst_val* phones = lex_lookup(&lexicon, "read", nullptr, 2, &found);
    EXPECT_EQ(found, 0);
    EXPECT_EQ(joined(take_strings(phones)),
              joined(take_strings(lts_apply("read", "", lexicon.flite.lts_rule_set))));
    lexicon.flite.lts_rule_set = nullptr;
    EXPECT_EQ(lex_lookup(&lexicon, "read", nullptr, 2, nullptr), nullptr);
}

// The rules' phones of a word asked again (kept on the thread), of a word
// too long to keep, of one whose phones are too long to keep, of no letters.
TEST(LexiconLookup, TheRulesPhonesOfAWordAskedAgainAreTheRulesOwn) {
    eu_lexicon lexicon = with_addenda(nullptr);
    const std::string long_word = std::string(40, 'b') + "a";
    const std::string many_phones = "supercalifragilisticexpialidocious";
    for (const char* word : {"zorblat", "zorblat", long_word.c_str(), long_word.c_str(), many_phones.c_str(),
                             many_phones.c_str(), "", ""}) {
        const std::string rules = joined(take_strings(lts_apply(word, "", lexicon.flite.lts_rule_set)));
        int found = -1;
        EXPECT_EQ(joined(take_strings(lex_lookup(&lexicon, word, nullptr, 0, &found))), rules) << word;
        EXPECT_EQ(found, 0);
    }
}

TEST(LexiconValue, IsFlitesLexiconValue) {
    eu_lexicon lexicon = fixture_lexicon(true);
    cst_val* v = lexicon_val(&lexicon);
    EXPECT_EQ(eurofront::val_lexicon(v), &lexicon);
    EXPECT_EQ(::val_lexicon(v), &lexicon.flite);
    delete_val(v);
}

std::vector<std::string> american_words() {
    std::ifstream in("/usr/share/dict/american-english");
    std::vector<std::string> words;
    for (std::string w; std::getline(in, w);) words.push_back(w);
    return words;
}

// The first place from `from` on of a pronunciation among the word's
// entries, or -1.
int transcript_number(const eu_lexicon& multi, const char* word, const std::string& phones, int from = 0) {
    int count = lex_count_transcripts(&multi, word, nullptr);
    for (int n = from; n < count; ++n)
        if (dictionaries(multi, word, nullptr, n) == phones) return n;
    return -1;
}

// Debian's lookup over cmulex is the reference: every word of the American
// word list, with and without a part of speech. cmulex holds a few keys
// twice; of those the front end answers with the earlier entry, where
// Debian's answer is the one its search meets first.
TEST(LexiconAgainstFlite, EqualsDebiansLookupOnEveryAmericanWord) {
    std::vector<std::string> words = american_words();
    ASSERT_GT(words.size(), 90000u);
    eu_lexicon lexicon = cmu_lexicon();
    eu_lexicon multi = cmu_lexicon(true);
    int in_dictionary = 0;
    int doubled = 0;
    for (size_t i = 0; i < words.size(); ++i) {
        const char* w = words[i].c_str();
        const char* pos = i % 3 == 0 ? nullptr : (i % 3 == 1 ? "v" : "n");
        std::string theirs = joined(take_strings(::lex_lookup(&lexicon.flite, w, pos, nullptr)));
        int found = -1;
        std::string ours = joined(take_strings(lex_lookup(&lexicon, w, pos, 0, &found)));
        if (ours != theirs) {
            int our_place = transcript_number(multi, w, ours);
            ASSERT_GE(our_place, 0) << w;
            ASSERT_GT(transcript_number(multi, w, theirs, our_place + 1), our_place)
                << w << ": " << ours << " / " << theirs;
            ++doubled;
        }
        bool listed = ::in_lex(&lexicon.flite, w, pos, nullptr);
        ASSERT_EQ(found, listed ? 1 : 0) << w;
        ASSERT_EQ(in_lex(&lexicon, w, pos), listed ? 1 : 0) << w;
        if (listed) {
            ++in_dictionary;
            ASSERT_EQ(dictionaries(lexicon, w, pos, 0), ours) << w;
        } else {
            ASSERT_EQ(dictionaries(lexicon, w, pos, 0), "(none)") << w;
        }
    }
    EXPECT_GT(in_dictionary, 10000);
    EXPECT_LT(doubled, 200);
    std::cout << doubled << " of " << words.size() << " words have a doubled key\n";
}

}  // namespace
}  // namespace eurofront
