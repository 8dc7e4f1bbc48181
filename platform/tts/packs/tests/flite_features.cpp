// Debian's flite alone (no code of ours): synthesises each line of standard
// input with its US English voice, as t2p does, and prints what the label
// comparison needs:
//   P <phrase>                                    for each phrase
//   W <word> <phrase> <gpos>                      for each word
//   Y <syllable> <word> <stress> <accented>       for each syllable
//   S <name> <syllable> <word> <phrase> <values>  for each segment, with the
//                                                 value of every feature path
//                                                 given as an argument
// separated by tabs, each utterance ended by a line "E"; -1 stands for no
// syllable, word or phrase. Some of flite's feature functions return values
// the caller owns (syl_vowel); they are left, as the program ends soon.
// The front end names every phrase "BB" where flite names all but the last
// "B", and the intonation model reads the name: here flite's phrases are
// renamed after its phrasing, so both models see the same.
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "FliteUsVoice.h"

namespace {

std::string value_text(const cst_val* v) {
    if (!v) return "(null)";
    char text[64];
    if (CST_VAL_TYPE(v) == CST_VAL_TYPE_INT) {
        snprintf(text, sizeof text, "%d", val_int(v));
        return text;
    }
    if (CST_VAL_TYPE(v) == CST_VAL_TYPE_FLOAT) {
        snprintf(text, sizeof text, "%g", val_float(v));
        return text;
    }
    return val_string(v);
}

// The index of an item's contents in a relation, or -1.
int index_in(cst_utterance* u, const char* relation, const cst_item* item) {
    int i = 0;
    for (cst_item* r = relation_head(utt_relation(u, relation)); r; r = item_next(r), ++i)
        if (item && item_equal(r, item)) return i;
    return -1;
}

cst_utterance* phrasing_as_the_front_end(cst_utterance* u) {
    default_phrasing(u);
    for (cst_item* p = relation_head(utt_relation(u, "Phrase")); p; p = item_next(p))
        item_set_string(p, "name", "BB");
    return u;
}

void dump(cst_utterance* u, const std::vector<const char*>& paths) {
    int i = 0;
    for (cst_item* p = relation_head(utt_relation(u, "Phrase")); p; p = item_next(p)) printf("P\t%d\n", i++);
    i = 0;
    for (cst_item* w = relation_head(utt_relation(u, "Word")); w; w = item_next(w), ++i)
        printf("W\t%d\t%d\t%s\n", i, index_in(u, "Phrase", path_to_item(w, "R:Phrase.parent")),
               ffeature_string(w, "gpos"));
    i = 0;
    for (cst_item* s = relation_head(utt_relation(u, "Syllable")); s; s = item_next(s), ++i)
        printf("Y\t%d\t%d\t%s\t%s\n", i, index_in(u, "Word", path_to_item(s, "R:SylStructure.parent")),
               value_text(ffeature(s, "stress")).c_str(), value_text(ffeature(s, "accented")).c_str());
    for (cst_item* s = relation_head(utt_relation(u, "Segment")); s; s = item_next(s)) {
        printf("S\t%s\t%d\t%d\t%d", item_feat_string(s, "name"),
               index_in(u, "Syllable", path_to_item(s, "R:SylStructure.parent")),
               index_in(u, "Word", path_to_item(s, "R:SylStructure.parent.parent")),
               index_in(u, "Phrase", path_to_item(s, "R:SylStructure.parent.parent.R:Phrase.parent")));
        for (const char* path : paths) printf("\t%s", value_text(ffeature(s, path)).c_str());
        printf("\n");
    }
    printf("E\n");
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<const char*> paths(argv + 1, argv + argc);
    cst_voice* voice = new_flite_us_voice();
    feat_set(voice->features, "phrasing_func", uttfunc_val(phrasing_as_the_front_end));
    char line[18432];
    while (fgets(line, sizeof line, stdin)) {
        cst_utterance* u = flite_synth_text(line, voice);
        if (u)
            dump(u, paths);
        else
            printf("E\n");
        delete_utterance(u);
    }
    delete_voice(voice);
    fflush(stdout);
    return 0;
}
