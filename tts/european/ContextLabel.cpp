#include "ContextLabel.h"

#include <stdio.h>
#include <string.h>

// A label reads features of the segment's syllable
// ("R:SylStructure.parent.R:Syllable."), its word
// ("R:SylStructure.parent.parent.R:Word.") and the phrase that holds its word
// ("R:SylStructure.parent.parent.R:Phrase.parent."), and of those of the
// segments next to it. The three items are found once per segment and the
// features read from them: the same values as the full paths from the
// segment give, without parsing each path again.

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

// A feature of an item, as flite answers for a path that finds no item: 0.
int i(const cst_item* item, const char* feature) {
    return item ? ffeature_int(item, feature) : 0;
}
const char* str(const cst_item* item, const char* feature) {
    return item ? ffeature_string(item, feature) : "0";
}

// The items a segment's label reads.
struct Place {
    const cst_item* segment;
    const cst_item* syllable;
    const cst_item* word;
    const cst_item* phrase;
};

Place place_of(const cst_item* s) {
    if (!s) return {nullptr, nullptr, nullptr, nullptr};
    return {s, path_to_item(s, "R:SylStructure.parent.R:Syllable"),
            path_to_item(s, "R:SylStructure.parent.parent.R:Word"),
            path_to_item(s, "R:SylStructure.parent.parent.R:Phrase.parent")};
}

// The end tone of the last syllable of the phrase's last word.
const char* end_tone(const Place& p) {
    return str(p.phrase, "daughtern.R:SylStructure.daughtern.endtone");
}

// What a pause's label reads: its neighbours, and the sentence totals from
// the segment after it, or from the one before when it ends the sentence.
struct PauseContext {
    Place previous;
    Place next;
    int sub;
    int syls;
    int words;
    int phrases;
};

PauseContext pause_context(const cst_item* s) {
    PauseContext c{place_of(item_prev(s)), place_of(item_next(s)), 0, 0, 0, 0};
    const Place& from = item_next(s) ? c.next : c.previous;
    c.sub = i(from.syllable, "sub_phrases");
    c.syls = i(from.phrase, "lisp_total_syls");
    c.words = i(from.phrase, "lisp_total_words");
    c.phrases = i(from.phrase, "lisp_total_phrases");
    return c;
}

int english_label(const cst_item* s, char* buffer, size_t size, char type) {
    Names n = read_names(s, true);
    if (is_pause(s)) {
        PauseContext c = pause_context(s);
        return snprintf(buffer, size,
                        "%s^%s-%s+%s=%s/A:%d_%d/B:x-x@x-x&x-x|x/C:%d+%d/D:%s_%d/E:x+x@x+x&x+x#x+x/F:%s_%d/"
                        "H:x=x@%d=%d|%s/J:%d-%d/T:utt%c",
                        n.name[0], n.name[1], n.name[2], n.name[3], n.name[4],
                        i(c.previous.syllable, "stress"), i(c.previous.syllable, "accented"),
                        i(c.next.syllable, "stress"), i(c.next.syllable, "accented"),
                        str(c.previous.word, "gpos"), i(c.previous.word, "word_numsyls"),
                        str(c.next.word, "gpos"), i(c.next.word, "word_numsyls"), c.sub + 1,
                        c.phrases - c.sub, end_tone(place_of(s)), c.words, c.phrases, type);
    }
    Place p = place_of(s);
    char vowel[8];
    copy_name(vowel, str(p.syllable, "syl_vowel"), true);
    int sub = i(p.syllable, "sub_phrases");
    int phrases = i(p.phrase, "lisp_total_phrases");
    int numsyls = i(p.word, "word_numsyls");
    int pos_in_word = i(p.syllable, "pos_in_word");
    return snprintf(buffer, size,
                    "%s^%s-%s+%s=%s/A:%d_%d/B:%d-%d@%d-%d&%d-%d|%s/C:%d+%d/D:%s_%d/E:%s+%d@%d+%d&%d+%d#%d+%d/"
                    "F:%s_%d/H:%d=%d@%d=%d|%s/J:%d-%d/T:utt%c",
                    n.name[0], n.name[1], n.name[2], n.name[3], n.name[4], i(p.syllable, "p.stress"),
                    i(p.syllable, "p.accented"), i(p.syllable, "stress"), i(p.syllable, "accented"),
                    pos_in_word + 1, numsyls - pos_in_word, i(p.syllable, "syl_in") + 1,
                    i(p.syllable, "syl_out") + 1, vowel, i(p.syllable, "n.stress"),
                    i(p.syllable, "n.accented"), str(p.word, "p.gpos"), i(p.word, "p.word_numsyls"),
                    str(p.word, "gpos"), numsyls, i(p.word, "pos_in_phrase") + 1, i(p.word, "words_out"),
                    i(p.word, "content_words_in") + 1, i(p.word, "content_words_out") + 1,
                    i(p.word, "lisp_distance_to_p_content"), i(p.word, "lisp_distance_to_n_content"),
                    str(p.word, "n.gpos"), i(p.word, "n.word_numsyls"),
                    i(p.phrase, "lisp_num_syls_in_phrase"), i(p.phrase, "lisp_num_words_in_phrase"), sub + 1,
                    phrases - sub, end_tone(p), i(p.phrase, "lisp_total_words"), phrases, type);
}

// The full template's values as printf arguments, in template order, after
// the five names: the pause form (18) and the segment form (48). The g2p
// label line prints the same values with its own separators.
#define PAUSE_VALUES(c, s)                                                                                 \
    i(c.previous.syllable, "stress"), i(c.previous.syllable, "accented"),                                  \
        i(c.previous.syllable, "syl_numphones"), i(c.next.syllable, "stress"),                             \
        i(c.next.syllable, "accented"), i(c.next.syllable, "syl_numphones"), str(c.previous.word, "gpos"), \
        i(c.previous.word, "word_numsyls"), str(c.next.word, "gpos"), i(c.next.word, "word_numsyls"),      \
        i(c.previous.phrase, "lisp_num_syls_in_phrase"), i(c.previous.phrase, "lisp_num_words_in_phrase"), \
        end_tone(place_of(s)), i(c.next.phrase, "lisp_num_syls_in_phrase"),                                \
        i(c.next.phrase, "lisp_num_words_in_phrase"), c.syls, c.words, c.phrases

// The counts of a segment's place that several values use.
struct Counts {
    int pos_in_syl;
    int syl_numphones;
    int pos_in_word;
    int word_numsyls;
    int sub;
    int phrases;
};

Counts counts_of(const Place& p) {
    return {i(item_as(p.segment, "SylStructure"), "pos_in_syl"),
            i(p.syllable, "syl_numphones"),
            i(p.syllable, "pos_in_word"),
            i(p.word, "word_numsyls"),
            i(p.syllable, "sub_phrases"),
            i(p.phrase, "lisp_total_phrases")};
}

#define SEGMENT_VALUES(p, k)                                                                           \
    k.pos_in_syl + 1, k.syl_numphones - k.pos_in_syl, i(p.syllable, "p.stress"),                       \
        i(p.syllable, "p.accented"), i(p.syllable, "p.syl_numphones"), i(p.syllable, "stress"),        \
        i(p.syllable, "accented"), k.syl_numphones, k.pos_in_word + 1, k.word_numsyls - k.pos_in_word, \
        i(p.syllable, "syl_in") + 1, i(p.syllable, "syl_out") + 1, i(p.syllable, "ssyl_in") + 1,       \
        i(p.syllable, "ssyl_out") + 1, i(p.syllable, "asyl_in") + 1, i(p.syllable, "asyl_out") + 1,    \
        i(p.syllable, "lisp_distance_to_p_stress"), i(p.syllable, "lisp_distance_to_n_stress"),        \
        i(p.syllable, "lisp_distance_to_p_accent"), i(p.syllable, "lisp_distance_to_n_accent"),        \
        str(p.syllable, "syl_vowel"), i(p.syllable, "n.stress"), i(p.syllable, "n.accented"),          \
        i(p.syllable, "n.syl_numphones"), str(p.word, "p.gpos"), i(p.word, "p.word_numsyls"),          \
        str(p.word, "gpos"), k.word_numsyls, i(p.word, "pos_in_phrase") + 1, i(p.word, "words_out"),   \
        i(p.word, "content_words_in") + 1, i(p.word, "content_words_out") + 1,                         \
        i(p.word, "lisp_distance_to_p_content"), i(p.word, "lisp_distance_to_n_content"),              \
        str(p.word, "n.gpos"), i(p.word, "n.word_numsyls"), i(p.phrase, "p.lisp_num_syls_in_phrase"),  \
        i(p.phrase, "p.lisp_num_words_in_phrase"), i(p.phrase, "lisp_num_syls_in_phrase"),             \
        i(p.phrase, "lisp_num_words_in_phrase"), k.sub + 1, k.phrases - k.sub, end_tone(p),            \
        i(p.phrase, "n.lisp_num_syls_in_phrase"), i(p.phrase, "n.lisp_num_words_in_phrase"),           \
        i(p.phrase, "lisp_total_syls"), i(p.phrase, "lisp_total_words"), k.phrases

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
        PauseContext c = pause_context(s);
        return snprintf(buffer, size,
                        "%s^%s-%s+%s=%s@x_x/A:%d_%d_%d/B:x-x-x@x-x&x-x#x-x$x-x!x-x;x-x|x/C:%d+%d+%d/D:%s_%d/"
                        "E:x+x@x+x&x+x#x+x/F:%s_%d/G:%d_%d/H:x=x@x=x|%s/I:%d=%d/J:%d+%d-%d",
                        n.name[0], n.name[1], n.name[2], n.name[3], n.name[4], PAUSE_VALUES(c, s));
    }
    Place p = place_of(s);
    Counts k = counts_of(p);
    return snprintf(
        buffer, size,
        "%s^%s-%s+%s=%s@%d_%d/A:%d_%d_%d/B:%d-%d-%d@%d-%d&%d-%d#%d-%d$%d-%d!%d-%d;%d-%d|%s/C:%d+%d+%d/"
        "D:%s_%d/E:%s+%d@%d+%d&%d+%d#%d+%d/F:%s_%d/G:%d_%d/H:%d=%d@%d=%d|%s/I:%d=%d/J:%d+%d-%d",
        n.name[0], n.name[1], n.name[2], n.name[3], n.name[4], SEGMENT_VALUES(p, k));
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
        PauseContext c = pause_context(s);
        return snprintf(
            buffer, kept,
            "%s %s %s %s %s x x %d %d %d x x x x x x x x x x x x x x x x %d %d %d %s %d x x x x x x x x "
            "%s %d %d %d x x x x %s %d %d %d %d %d x x x",
            n.name[0], n.name[1], n.name[2], n.name[3], n.name[4], PAUSE_VALUES(c, s));
    }
    Place p = place_of(s);
    Counts k = counts_of(p);
    char token[80];
    char punc[80];
    snprintf(token, sizeof token, "%s", str(s, "R:SylStructure.parent.parent.R:Token.parent.name"));
    snprintf(punc, sizeof punc, "%s", str(s, "R:SylStructure.parent.parent.R:Token.parent.punc"));
    return snprintf(
        buffer, kept,
        "%s %s %s %s %s %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %s %d %d %d %s %d %s "
        "%d %d %d %d %d %d %d %s %d %d %d %d %d %d %d %s %d %d %d %d %d %s %s %d",
        n.name[0], n.name[1], n.name[2], n.name[3], n.name[4], SEGMENT_VALUES(p, k), token, punc,
        pos_in_token(s));
}

}  // namespace eurofront
