#include "ContextLabel.h"

#include <stdio.h>
#include <string.h>

// The feature paths of a label, relative to the segment: its syllable, its
// word and the phrase that holds its word.
#define SYL(f) "R:SylStructure.parent.R:Syllable." f
#define WORD(f) "R:SylStructure.parent.parent.R:Word." f
#define PHRASE(f) "R:SylStructure.parent.parent.R:Phrase.parent." f
#define END_TONE "R:SylStructure.parent.parent.R:Phrase.parent.daughtern.R:SylStructure.daughtern.endtone"

namespace eurofront {

namespace {

// The five phone names, each kept to 7 characters: previous but one,
// previous, current, next and next but one.
struct Names {
    char name[5][8];
};

void copy_name(char (&to)[8], const char* from, bool english) {
    char name[8];
    snprintf(name, sizeof name, "%s", from);
    snprintf(to, sizeof to, "%s", english ? change_vowel(name) : name);
}

Names read_names(const cst_item* s, bool english) {
    static const char* const kPaths[5] = {"p.p.name", "p.name", "name", "n.name", "n.n.name"};
    Names names;
    for (int i = 0; i < 5; ++i) {
        copy_name(names.name[i], ffeature_string(s, kPaths[i]), english);
        // flite answers "0" for a missing neighbour.
        if (i != 2 && strcmp(names.name[i], "0") == 0) strcpy(names.name[i], "x");
    }
    return names;
}

bool is_pause(const cst_item* s) {
    return strcmp(item_feat_string(s, "name"), "pau") == 0;
}

int i(const cst_item* s, const char* path) {
    return ffeature_int(s, path);
}
const char* str(const cst_item* s, const char* path) {
    return ffeature_string(s, path);
}

// A pause's sentence totals, read from the segment after it, or from the one
// before when it ends the sentence.
struct PauseTotals {
    int sub;
    int syls;
    int words;
    int phrases;
};

PauseTotals pause_totals(const cst_item* s) {
    if (item_next(s))
        return {i(s, "n." SYL("sub_phrases")), i(s, "n." PHRASE("lisp_total_syls")),
                i(s, "n." PHRASE("lisp_total_words")), i(s, "n." PHRASE("lisp_total_phrases"))};
    return {i(s, "p." SYL("sub_phrases")), i(s, "p." PHRASE("lisp_total_syls")),
            i(s, "p." PHRASE("lisp_total_words")), i(s, "p." PHRASE("lisp_total_phrases"))};
}

int english_label(const cst_item* s, char* buffer, size_t size, char type) {
    Names n = read_names(s, true);
    if (is_pause(s)) {
        PauseTotals t = pause_totals(s);
        return snprintf(buffer, size,
                        "%s^%s-%s+%s=%s/A:%d_%d/B:x-x@x-x&x-x|x/C:%d+%d/D:%s_%d/E:x+x@x+x&x+x#x+x/F:%s_%d/"
                        "H:x=x@%d=%d|%s/J:%d-%d/T:utt%c",
                        n.name[0], n.name[1], n.name[2], n.name[3], n.name[4], i(s, "p." SYL("stress")),
                        i(s, "p." SYL("accented")), i(s, "n." SYL("stress")), i(s, "n." SYL("accented")),
                        str(s, "p." WORD("gpos")), i(s, "p." WORD("word_numsyls")), str(s, "n." WORD("gpos")),
                        i(s, "n." WORD("word_numsyls")), t.sub + 1, t.phrases - t.sub, str(s, END_TONE),
                        t.words, t.phrases, type);
    }
    char vowel[8];
    copy_name(vowel, str(s, SYL("syl_vowel")), true);
    int sub = i(s, SYL("sub_phrases"));
    int phrases = i(s, PHRASE("lisp_total_phrases"));
    int numsyls = i(s, WORD("word_numsyls"));
    int pos_in_word = i(s, SYL("pos_in_word"));
    return snprintf(
        buffer, size,
        "%s^%s-%s+%s=%s/A:%d_%d/B:%d-%d@%d-%d&%d-%d|%s/C:%d+%d/D:%s_%d/E:%s+%d@%d+%d&%d+%d#%d+%d/"
        "F:%s_%d/H:%d=%d@%d=%d|%s/J:%d-%d/T:utt%c",
        n.name[0], n.name[1], n.name[2], n.name[3], n.name[4], i(s, SYL("p.stress")), i(s, SYL("p.accented")),
        i(s, SYL("stress")), i(s, SYL("accented")), pos_in_word + 1, numsyls - pos_in_word,
        i(s, SYL("syl_in")) + 1, i(s, SYL("syl_out")) + 1, vowel, i(s, SYL("n.stress")),
        i(s, SYL("n.accented")), str(s, WORD("p.gpos")), i(s, WORD("p.word_numsyls")), str(s, WORD("gpos")),
        numsyls, i(s, WORD("pos_in_phrase")) + 1, i(s, WORD("words_out")), i(s, WORD("content_words_in")) + 1,
        i(s, WORD("content_words_out")) + 1, i(s, WORD("lisp_distance_to_p_content")),
        i(s, WORD("lisp_distance_to_n_content")), str(s, WORD("n.gpos")), i(s, WORD("n.word_numsyls")),
        i(s, PHRASE("lisp_num_syls_in_phrase")), i(s, PHRASE("lisp_num_words_in_phrase")), sub + 1,
        phrases - sub, str(s, END_TONE), i(s, PHRASE("lisp_total_words")), phrases, type);
}

// The full template's values as printf arguments, in template order, after
// the five names: the pause form (18) and the segment form (48). The g2p
// label line prints the same values with its own separators.
#define PAUSE_VALUES(s, t)                                                                                   \
    i(s, "p." SYL("stress")), i(s, "p." SYL("accented")), i(s, "p." SYL("syl_numphones")),                   \
        i(s, "n." SYL("stress")), i(s, "n." SYL("accented")), i(s, "n." SYL("syl_numphones")),               \
        str(s, "p." WORD("gpos")), i(s, "p." WORD("word_numsyls")), str(s, "n." WORD("gpos")),               \
        i(s, "n." WORD("word_numsyls")), i(s, "p." PHRASE("lisp_num_syls_in_phrase")),                       \
        i(s, "p." PHRASE("lisp_num_words_in_phrase")), str(s, END_TONE),                                     \
        i(s, "n." PHRASE("lisp_num_syls_in_phrase")), i(s, "n." PHRASE("lisp_num_words_in_phrase")), t.syls, \
        t.words, t.phrases

struct SegmentPlace {
    int pos_in_syl;
    int syl_numphones;
    int pos_in_word;
    int word_numsyls;
    int sub;
    int phrases;
};

SegmentPlace segment_place(const cst_item* s) {
    return {i(s, "R:SylStructure.pos_in_syl"), i(s, SYL("syl_numphones")),
            i(s, SYL("pos_in_word")),          i(s, WORD("word_numsyls")),
            i(s, SYL("sub_phrases")),          i(s, PHRASE("lisp_total_phrases"))};
}

#define SEGMENT_VALUES(s, p)                                                                                 \
    p.pos_in_syl + 1, p.syl_numphones - p.pos_in_syl, i(s, SYL("p.stress")), i(s, SYL("p.accented")),        \
        i(s, SYL("p.syl_numphones")), i(s, SYL("stress")), i(s, SYL("accented")), p.syl_numphones,           \
        p.pos_in_word + 1, p.word_numsyls - p.pos_in_word, i(s, SYL("syl_in")) + 1,                          \
        i(s, SYL("syl_out")) + 1, i(s, SYL("ssyl_in")) + 1, i(s, SYL("ssyl_out")) + 1,                       \
        i(s, SYL("asyl_in")) + 1, i(s, SYL("asyl_out")) + 1, i(s, SYL("lisp_distance_to_p_stress")),         \
        i(s, SYL("lisp_distance_to_n_stress")), i(s, SYL("lisp_distance_to_p_accent")),                      \
        i(s, SYL("lisp_distance_to_n_accent")), str(s, SYL("syl_vowel")), i(s, SYL("n.stress")),             \
        i(s, SYL("n.accented")), i(s, SYL("n.syl_numphones")), str(s, WORD("p.gpos")),                       \
        i(s, WORD("p.word_numsyls")), str(s, WORD("gpos")), p.word_numsyls, i(s, WORD("pos_in_phrase")) + 1, \
        i(s, WORD("words_out")), i(s, WORD("content_words_in")) + 1, i(s, WORD("content_words_out")) + 1,    \
        i(s, WORD("lisp_distance_to_p_content")), i(s, WORD("lisp_distance_to_n_content")),                  \
        str(s, WORD("n.gpos")), i(s, WORD("n.word_numsyls")), i(s, PHRASE("p.lisp_num_syls_in_phrase")),     \
        i(s, PHRASE("p.lisp_num_words_in_phrase")), i(s, PHRASE("lisp_num_syls_in_phrase")),                 \
        i(s, PHRASE("lisp_num_words_in_phrase")), p.sub + 1, p.phrases - p.sub, str(s, END_TONE),            \
        i(s, PHRASE("n.lisp_num_syls_in_phrase")), i(s, PHRASE("n.lisp_num_words_in_phrase")),               \
        i(s, PHRASE("lisp_total_syls")), i(s, PHRASE("lisp_total_words")), p.phrases

// The place of the segment's word among the words of its token, from 0.
int pos_in_token(const cst_item* s) {
    const cst_item* word = path_to_item(s, "R:SylStructure.parent.parent.R:Token");
    int n = 0;
    for (const cst_item* w = word ? item_prev(word) : nullptr; w; w = item_prev(w)) ++n;
    return n;
}

int full_label(const cst_item* s, char* buffer, size_t size) {
    Names n = read_names(s, false);
    if (is_pause(s)) {
        PauseTotals t = pause_totals(s);
        return snprintf(buffer, size,
                        "%s^%s-%s+%s=%s@x_x/A:%d_%d_%d/B:x-x-x@x-x&x-x#x-x$x-x!x-x;x-x|x/C:%d+%d+%d/D:%s_%d/"
                        "E:x+x@x+x&x+x#x+x/F:%s_%d/G:%d_%d/H:x=x@x=x|%s/I:%d=%d/J:%d+%d-%d",
                        n.name[0], n.name[1], n.name[2], n.name[3], n.name[4], PAUSE_VALUES(s, t));
    }
    SegmentPlace p = segment_place(s);
    return snprintf(
        buffer, size,
        "%s^%s-%s+%s=%s@%d_%d/A:%d_%d_%d/B:%d-%d-%d@%d-%d&%d-%d#%d-%d$%d-%d!%d-%d;%d-%d|%s/C:%d+%d+%d/"
        "D:%s_%d/E:%s+%d@%d+%d&%d+%d#%d+%d/F:%s_%d/G:%d_%d/H:%d=%d@%d=%d|%s/I:%d=%d/J:%d+%d-%d",
        n.name[0], n.name[1], n.name[2], n.name[3], n.name[4], SEGMENT_VALUES(s, p));
}

}  // namespace

const char* change_vowel(const char* phone) {
    static const char* const kReduced[] = {"el", "em", "en", "ax", nullptr};
    return cst_member_string(phone, kReduced) ? "ah" : phone;
}

int write_context_label(const cst_item* segment, char* buffer, size_t size, char sentence_type,
                        bool english) {
    return english ? english_label(segment, buffer, size, sentence_type) : full_label(segment, buffer, size);
}

int write_label_line(const cst_item* s, char* buffer, size_t size) {
    size_t kept = size < kLabelLineSize ? size : kLabelLineSize;
    Names n = read_names(s, false);
    if (is_pause(s)) {
        PauseTotals t = pause_totals(s);
        return snprintf(
            buffer, kept,
            "%s %s %s %s %s x x %d %d %d x x x x x x x x x x x x x x x x %d %d %d %s %d x x x x x x x x "
            "%s %d %d %d x x x x %s %d %d %d %d %d x x x",
            n.name[0], n.name[1], n.name[2], n.name[3], n.name[4], PAUSE_VALUES(s, t));
    }
    SegmentPlace p = segment_place(s);
    char token[80];
    char punc[80];
    snprintf(token, sizeof token, "%s", str(s, "R:SylStructure.parent.parent.R:Token.parent.name"));
    snprintf(punc, sizeof punc, "%s", str(s, "R:SylStructure.parent.parent.R:Token.parent.punc"));
    return snprintf(
        buffer, kept,
        "%s %s %s %s %s %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %s %d %d %d %s %d %s "
        "%d %d %d %d %d %d %d %s %d %d %d %d %d %d %d %s %d %d %d %d %d %s %s %d",
        n.name[0], n.name[1], n.name[2], n.name[3], n.name[4], SEGMENT_VALUES(s, p), token, punc,
        pos_in_token(s));
}

}  // namespace eurofront
