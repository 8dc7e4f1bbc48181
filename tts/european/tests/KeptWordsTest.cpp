#include "KeptWords.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FrontEndFixtures.h"
#include "Modules.h"
#include "Synthesis.h"

namespace eurofront {
namespace {

using test::TestVoice;

// A token between its neighbours ("" for none), in an utterance of the
// voice's features; the token's own punctuation after a '#'.
class Tokens {
public:
    Tokens(const TestVoice& voice, const char* before, const char* token, const char* after)
        : u_(new_utterance()) {
        utt_init(u_, voice.get());
        cst_relation* tokens = utt_relation_create(u_, "Token");
        for (const char* text : {before, token, after}) {
            if (!text[0]) continue;
            const std::string spec = text;
            const size_t hash = spec.find('#');
            cst_item* t = relation_append(tokens, nullptr);
            item_set_string(t, "name", spec.substr(0, hash).c_str());
            item_set_string(t, "punc", hash == std::string::npos ? "" : spec.c_str() + hash + 1);
            item_set_string(t, "whitespace", " ");
            item_set_string(t, "prepunctuation", "");
            if (text == token) token_ = t;
        }
    }
    ~Tokens() { delete_utterance(u_); }
    Tokens(const Tokens&) = delete;
    Tokens& operator=(const Tokens&) = delete;

    cst_item* token() const { return token_; }
    // Every token's features, names and string values.
    std::string features() const {
        std::string out;
        for (cst_item* t = relation_head(utt_relation(u_, "Token")); t; t = item_next(t)) {
            for (const cst_featvalpair* p = item_feats(t)->head; p; p = p->next)
                out += std::string(p->name) + "=" + (val_stringp(p->val) ? val_string(p->val) : "?") + " ";
            out += "| ";
        }
        return out;
    }

private:
    cst_utterance* u_;
    cst_item* token_ = nullptr;
};

// Words as text, a word with features of its own marked.
std::string words_text(cst_val* words) {
    std::string out;
    for (const cst_val* w = words; w; w = val_cdr(w)) {
        const cst_val* word = val_car(w);
        out += cst_val_consp(word) ? std::string(val_string(val_car(word))) + "(+)" : val_string(word);
        out += " ";
    }
    delete_val(words);
    return out;
}

TEST(KeptWords, EveryTokenReadsAsFliteReadsItWhereverItStands) {
    TestVoice voice;
    // Plain words (in the lexicon, said by the rules, spelled), the words
    // flite reads after their neighbours, other kinds of token, and every
    // name of one or two letters, where abbreviations lie.
    std::vector<std::string> words = {"hello", "was",     "rabbit",  "qwrtp",   "ft",         "no",
                                      "in",    "million", "billion", "zillion", "vermillion", "illion",
                                      "Alice", "St",      "I",       "5",       "iv"};
    for (char first = 'a'; first <= 'z'; ++first) {
        words.push_back(std::string(1, first));
        for (char second = 'a'; second <= 'z'; ++second) words.push_back(std::string{first, second});
    }
    // Contexts where each reads as itself come first, so that a wrong kept
    // reading would show in those after.
    const struct {
        const char* before;
        const char* punc;
        const char* after;
    } contexts[] = {
        {"the", "", "the"},     {"", "", "the"},    {"", "", ""},      {"", "#.", ""},
        {"the", "#,", "Smith"}, {"$5", "", ""},     {"$5", "", "the"}, {"12:30", "", "the"},
        {"Smith", "", ""},      {"", "", "Smith"},  {"5", "", "5"},    {"Boston", "", ""},
        {"King", "#?", ""},     {"1990", "", "IV"},
    };
    for (const std::string& word : words) {
        for (const auto& c : contexts) {
            const std::string token = word + c.punc;
            Tokens kept(voice, c.before, token.c_str(), c.after);
            Tokens flite(voice, c.before, token.c_str(), c.after);
            const std::string where = std::string(c.before) + " [" + token + "] " + c.after;
            EXPECT_EQ(words_text(kept_us_tokentowords(kept.token())),
                      words_text(us_tokentowords(flite.token())))
                << where;
            EXPECT_EQ(kept.features(), flite.features()) << where;
        }
    }
}

TEST(KeptWords, AWordKeptUnderOneLexiconIsReadAgainUnderAnother) {
    // Without an entry flite spells the word; with one it reads it whole.
    TestVoice spelled;
    TestVoice listed;
    char key[] = "0qwrtp";
    char k[] = "k";
    char w[] = "w";
    char* entry[] = {key, k, w, nullptr};
    char** addenda[] = {entry, nullptr};
    listed.lexicon()->flite.addenda = addenda;
    const struct {
        const TestVoice& voice;
        const char* words;
    } cases[] = {{listed, "qwrtp "}, {spelled, "q w r t p "}, {listed, "qwrtp "}};
    for (const auto& c : cases) {
        Tokens kept(c.voice, "", "qwrtp", "");
        EXPECT_EQ(words_text(kept_us_tokentowords(kept.token())), c.words);
        Tokens flite(c.voice, "", "qwrtp", "");
        EXPECT_EQ(words_text(us_tokentowords(flite.token())), c.words);
    }
    listed.lexicon()->flite.addenda = nullptr;
}

cst_val* own_words(cst_item* token) {
    return cons_val(string_val(item_feat_string(token, "name")), nullptr);
}

TEST(KeptWords, OnlyFlitesUsEnglishReadingGivesWay) {
    TestVoice english;
    TestVoice own;
    feat_set(own.get()->features, "tokentowords_func", itemfunc_val(own_words));
    const struct {
        const TestVoice& voice;
        cst_itemfunc expected;
    } cases[] = {{english, kept_us_tokentowords}, {own, own_words}};
    for (const auto& c : cases) {
        cst_utterance* u = eurofront::flite_do_synth(&new_utterance_for_choice("hello", nullptr)->flite,
                                                     c.voice.get(), utt_norm);
        ASSERT_NE(u, nullptr);
        EXPECT_EQ(val_itemfunc(feat_val(u->features, "tokentowords_func")), c.expected);
        delete_utterance(u);
    }
    // The voice's own feature stays.
    EXPECT_EQ(val_itemfunc(feat_val(english.get()->features, "tokentowords_func")), us_tokentowords);
}

}  // namespace
}  // namespace eurofront
