#include "PackVoices.h"

#include <string.h>

#include "ComposedText.h"
#include "FliteLanguages.h"
#include "GraphemeLetters.h"
#include "LetterFolds.h"
#include "PackFeatures.h"

namespace {

DEF_CONST_VAL_STRING(val_string_content, "content");

// A grapheme pack's lexicon: flite's letter-to-sound rules read only some
// letters and no digits, so the lexicon reads a word through them as
// grapheme_phones does, with the digits' names of the pack's language.
struct GraphemeLexicon {
    eu_lexicon lexicon;  // first: the voice's "lexicon" value points at it
    const char* const* digit_names;
};

struct DigitNames {
    const char* language;
    const char* names[10];
};
const DigitNames kDigitNames[] = {
    {"ge", {"null", "eins", "zwei", "drei", "vier", "fünf", "sechs", "sieben", "acht", "neun"}},
    {"fr", {"zéro", "un", "deux", "trois", "quatre", "cinq", "six", "sept", "huit", "neuf"}},
    {"es", {"cero", "uno", "dos", "tres", "cuatro", "cinco", "seis", "siete", "ocho", "nueve"}},
    {"it", {"zero", "uno", "due", "tre", "quattro", "cinque", "sei", "sette", "otto", "nove"}},
    {"nl", {"nul", "een", "twee", "drie", "vier", "vijf", "zes", "zeven", "acht", "negen"}},
};

const char* const* digit_names_of(const char* language) {
    for (const DigitNames& d : kDigitNames)
        if (strcmp(d.language, language) == 0) return d.names;
    return kDigitNames[0].names;
}

cst_val* grapheme_letter_to_sound(const cst_lexicon* lexicon, const char* word, const char*,
                                  const cst_features*) {
    const GraphemeLexicon* g = reinterpret_cast<const GraphemeLexicon*>(lexicon);
    return grapheme_phones(grapheme_letter_phones, word, g->digit_names);
}

cst_voice* new_voice_with(const char* name, eu_lexicon* lexicon, cst_uttfunc postlex) {
    cst_voice* voice = new_voice();
    voice->name = name;
    feat_set(voice->features, "lexicon", lexicon_val(&lexicon->flite));
    if (postlex) feat_set(voice->features, "postlex_func", uttfunc_val(postlex));
    return voice;
}

// flite's grapheme language's token-to-words, which the grapheme voices'
// own reads after composing the token.
cst_itemfunc letters_tokentowords = nullptr;

// A token's words, read from its composed form (NFC): a letter typed as a
// base and combining marks is then the letter the rules and the pack's table
// know.
cst_val* composed_tokentowords(cst_item* token) {
    if (char* composed = composed_text(item_feat_string(token, "name"))) {
        item_set_string(token, "name", composed);
        cst_free(composed);
    }
    return letters_tokentowords(token);
}

// The grapheme languages tell no function words from content words.
const cst_val* every_word_content(const cst_item*) {
    return &val_string_content;
}

}  // namespace

cst_voice* new_english_voice(const char* name) {
    eu_lexicon* lexicon = new eu_lexicon{};
    lexicon->flite = *cmu_lex_init();
    cst_voice* voice = new_voice_with(name, lexicon, cmu_postlex);
    usenglish_init(voice);
    // flite's class of a word compares the word's name with its lists.
    ff_register_gpos(voice->ffunctions, val_ffunc(feat_val(voice->ffunctions, "gpos")), 1);
    register_pack_features(voice->ffunctions);
    put_tree_features_first(voice);
    return voice;
}

cst_voice* new_grapheme_voice(const char* name, void (*entries)(eu_lexicon* lexicon)) {
    const cst_lexicon* letters = cmu_grapheme_lex_init();
    GraphemeLexicon* grapheme = new GraphemeLexicon{};
    grapheme->lexicon.flite = *letters;
    grapheme->digit_names = digit_names_of(name);
    grapheme->lexicon.flite.lts_function = grapheme_letter_to_sound;
    cst_voice* voice = new_voice_with(name, &grapheme->lexicon, letters->postlex);
    cmu_grapheme_lang_init(voice);
    letters_tokentowords = val_itemfunc(feat_val(voice->features, "tokentowords_func"));
    feat_set(voice->features, "tokentowords_func", itemfunc_val(composed_tokentowords));
    ff_register_gpos(voice->ffunctions, every_word_content, 1);
    register_pack_features(voice->ffunctions);
    eu_lexicon* lexicon = pack_voice_lexicon(voice);
    entries(lexicon);
    lexicon->multi_transcript = 1;
    put_tree_features_first(voice);
    return voice;
}

eu_lexicon* pack_voice_lexicon(cst_voice* voice) {
    // The record begins with flite's, which the "lexicon" value points at.
    return reinterpret_cast<eu_lexicon*>(val_lexicon(feat_val(voice->features, "lexicon")));
}

void delete_pack_voice(cst_voice* voice) {
    if (!voice) return;
    eu_lexicon* lexicon = pack_voice_lexicon(voice);
    delete_voice(voice);
    if (lexicon->flite.lts_function == grapheme_letter_to_sound)
        delete reinterpret_cast<GraphemeLexicon*>(lexicon);
    else
        delete lexicon;
}
