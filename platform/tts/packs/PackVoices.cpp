#include "PackVoices.h"

#include "FliteLanguages.h"
#include "PackFeatures.h"

namespace {

DEF_CONST_VAL_STRING(val_string_content, "content");

cst_voice* new_voice_with(const char* name, const cst_lexicon& flite_lexicon, cst_uttfunc postlex) {
    cst_voice* voice = new_voice();
    voice->name = name;
    eu_lexicon* lexicon = new eu_lexicon{};
    lexicon->flite = flite_lexicon;
    feat_set(voice->features, "lexicon", lexicon_val(&lexicon->flite));
    if (postlex) feat_set(voice->features, "postlex_func", uttfunc_val(postlex));
    return voice;
}

// The grapheme languages tell no function words from content words.
const cst_val* every_word_content(const cst_item*) {
    return &val_string_content;
}

}  // namespace

cst_voice* new_english_voice(const char* name) {
    cst_voice* voice = new_voice_with(name, *cmu_lex_init(), cmu_postlex);
    usenglish_init(voice);
    ff_register_gpos(voice->ffunctions, val_ffunc(feat_val(voice->ffunctions, "gpos")));
    register_pack_features(voice->ffunctions);
    return voice;
}

cst_voice* new_grapheme_voice(const char* name, void (*entries)(eu_lexicon* lexicon)) {
    const cst_lexicon* letters = cmu_grapheme_lex_init();
    cst_voice* voice = new_voice_with(name, *letters, letters->postlex);
    cmu_grapheme_lang_init(voice);
    ff_register_gpos(voice->ffunctions, every_word_content);
    register_pack_features(voice->ffunctions);
    eu_lexicon* lexicon = pack_voice_lexicon(voice);
    entries(lexicon);
    lexicon->multi_transcript = 1;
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
    delete lexicon;
}
