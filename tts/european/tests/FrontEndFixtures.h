// Lexicons and helpers shared by the front end's tests.
#ifndef EUROFRONT_TESTS_FRONT_END_FIXTURES_H
#define EUROFRONT_TESTS_FRONT_END_FIXTURES_H

#include <string>
#include <vector>

#include "FliteLanguages.h"
#include "PackVoices.h"
#include "eurofront.h"

// Fills in the entries compiled from tests/data/fixture.lex.
void fixture_lexicon_entries(eu_lexicon* lexicon);

namespace eurofront::test {

// The fixture lexicon, with cmulex's syllable boundaries and no
// letter-to-sound rules.
inline eu_lexicon fixture_lexicon(bool multi_transcript) {
    eu_lexicon lexicon{};
    lexicon.flite.name = "fixture";
    lexicon.flite.syl_boundary = cmu_lex_init()->syl_boundary;
    fixture_lexicon_entries(&lexicon);
    lexicon.multi_transcript = multi_transcript ? 1 : 0;
    return lexicon;
}

// A voice over the fixture lexicon (tomato: t ax0 m ey1 t ow0, then
// t ax0 m aa1 t ow0, then t ow0 m ey1 t ow0).
inline cst_voice* fixture_voice() {
    cst_voice* voice = new_english_voice("fixture");
    *pack_voice_lexicon(voice) = fixture_lexicon(true);
    return voice;
}

// A voice module that ends the chain.
inline cst_utterance* failing_module(cst_utterance*) {
    return nullptr;
}

// Debian's cmulex in the front end's record.
inline eu_lexicon cmu_lexicon(bool multi_transcript = false) {
    eu_lexicon lexicon{};
    lexicon.flite = *cmu_lex_init();
    lexicon.multi_transcript = multi_transcript ? 1 : 0;
    return lexicon;
}

// The strings of a flite list, which it deletes.
inline std::vector<std::string> take_strings(cst_val* list) {
    std::vector<std::string> out;
    for (const cst_val* v = list; v; v = val_cdr(v)) out.push_back(val_string(val_car(v)));
    delete_val(list);
    return out;
}

// An utterance of the test's own, released at the end of the scope.
class TestUtterance {
public:
    TestUtterance() : u_(new_utterance()) {}
    ~TestUtterance() { delete_utterance(u_); }
    TestUtterance(const TestUtterance&) = delete;
    TestUtterance& operator=(const TestUtterance&) = delete;

    cst_utterance* get() const { return u_; }
    cst_features* features() const { return u_->features; }
    // Appends an item named `name` to the relation (created on first use).
    cst_item* append(const char* relation, const char* name) {
        cst_relation* r = utt_relation_present(u_, relation) ? utt_relation(u_, relation)
                                                             : utt_relation_create(u_, relation);
        cst_item* item = relation_append(r, nullptr);
        item_set_string(item, "name", name);
        return item;
    }

private:
    cst_utterance* u_;
};

// The US English voice of the packs, released at the end of the scope.
class TestVoice {
public:
    TestVoice() : voice_(new_english_voice("test")) {}
    explicit TestVoice(cst_voice* voice) : voice_(voice) {}
    ~TestVoice() { delete_pack_voice(voice_); }
    TestVoice(const TestVoice&) = delete;
    TestVoice& operator=(const TestVoice&) = delete;

    cst_voice* get() const { return voice_; }
    eu_lexicon* lexicon() const { return pack_voice_lexicon(voice_); }
    void set(const char* feature, const char* value) { feat_set_string(voice_->features, feature, value); }

private:
    cst_voice* voice_;
};

// An utterance of the front end for a text, carrying the voice's features,
// released at the end of the scope.
class ChoiceUtterance {
public:
    ChoiceUtterance(const TestVoice& voice, const char* text) : u_(new_utterance_for_choice(text, nullptr)) {
        utt_init(&u_->flite, voice.get());
    }
    ~ChoiceUtterance() { delete_utterance(&u_->flite); }
    ChoiceUtterance(const ChoiceUtterance&) = delete;
    ChoiceUtterance& operator=(const ChoiceUtterance&) = delete;

    eu_utterance* record() const { return u_; }
    cst_utterance* get() const { return &u_->flite; }

private:
    eu_utterance* u_;
};

// The names of a relation's items joined by blanks.
inline std::string names(cst_utterance* u, const char* relation) {
    std::string out;
    for (cst_item* i = relation_head(utt_relation(u, relation)); i; i = item_next(i))
        out += (out.empty() ? "" : " ") + std::string(item_feat_string(i, "name"));
    return out;
}

inline std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& p : parts) out += (out.empty() ? "" : " ") + p;
    return out;
}

}  // namespace eurofront::test

#endif
