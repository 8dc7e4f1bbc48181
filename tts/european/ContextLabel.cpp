#include "ContextLabel.h"

#include <limits.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "LabelForm.h"

// A label reads features of the segment's syllable
// ("R:SylStructure.parent.R:Syllable."), its word
// ("R:SylStructure.parent.parent.R:Word.") and the phrase that holds its word
// ("R:SylStructure.parent.parent.R:Phrase.parent."), and of those of the
// segments next to it. The three items are found once per segment and the
// features read from them: the same values as the full paths from the
// segment give, without parsing each path again.
//
// flite's lookup of a feature by name walks the utterance's feature
// functions (some 70, compared by name) before it reads the item's own
// features, and a label reads some 50: so the functions of an utterance's
// features are found once, when its first label is written, and called
// directly. A word's phrase is found through the Phrase relation from its
// first word (flite's parent walks back over the words before it) and the
// end tone of a phrase through its last, so both are kept, once found, as
// every segment of the phrase asks again. So is every value read of an item
// while the utterance is labelled: each segment of a syllable, word or
// phrase (and those beside it) asks the same features of it again, and
// flite's functions walk the relations each time.

namespace eurofront {

namespace {

// The features the labels read.
enum Feature {
    kName,
    kStress,
    kAccented,
    kSylNumphones,
    kPosInSyl,
    kPosInWord,
    kSylIn,
    kSylOut,
    kSsylIn,
    kSsylOut,
    kAsylIn,
    kAsylOut,
    kDistanceToPStress,
    kDistanceToNStress,
    kDistanceToPAccent,
    kDistanceToNAccent,
    kSylVowel,
    kSubPhrases,
    kGpos,
    kWordNumsyls,
    kPosInPhrase,
    kWordsOut,
    kContentWordsIn,
    kContentWordsOut,
    kDistanceToPContent,
    kDistanceToNContent,
    kNumSylsInPhrase,
    kNumWordsInPhrase,
    kTotalSyls,
    kTotalWords,
    kTotalPhrases,
    kEndtone,
    kPunc,
    kFeatureCount
};
const char* const kFeatureNames[kFeatureCount] = {
    "name",
    "stress",
    "accented",
    "syl_numphones",
    "pos_in_syl",
    "pos_in_word",
    "syl_in",
    "syl_out",
    "ssyl_in",
    "ssyl_out",
    "asyl_in",
    "asyl_out",
    "lisp_distance_to_p_stress",
    "lisp_distance_to_n_stress",
    "lisp_distance_to_p_accent",
    "lisp_distance_to_n_accent",
    "syl_vowel",
    "sub_phrases",
    "gpos",
    "word_numsyls",
    "pos_in_phrase",
    "words_out",
    "content_words_in",
    "content_words_out",
    "lisp_distance_to_p_content",
    "lisp_distance_to_n_content",
    "lisp_num_syls_in_phrase",
    "lisp_num_words_in_phrase",
    "lisp_total_syls",
    "lisp_total_words",
    "lisp_total_phrases",
    "endtone",
    "punc",
};

// The values read so far of an item (none where a feature was not read
// yet), and those of them read as numbers (flite's counts are decimal
// strings, parsed on every reading). A value is flite's: a constant or an
// item's feature, which live as long as the utterance.
struct ItemValues {
    const cst_item* item;
    std::array<const cst_val*, kFeatureCount> value;
    std::array<int, kFeatureCount> number;
    uint64_t numbered;  // a bit for each feature whose number is known
    // The name as a label writes a phone's, for English labels or others
    // (-1: not written yet).
    int named_for;
    char name[8];
};
static_assert(kFeatureCount <= 64, "a bit for each feature");

// The values read of an utterance's items, found by item. A label reads
// some ten items and an utterance's labels some hundreds, each first read
// by one label and read again by the next: the records lie in blocks that
// stay where they are and are kept from one utterance to the next, found
// through an open table of their indexes.
class KnownValues {
public:
    // Forgets every item's values; the blocks of an utterance of many items
    // beyond the first few go.
    void clear() {
        count_ = 0;
        if (blocks_.size() > kKeptBlocks) {
            blocks_.resize(kKeptBlocks);
            slots_.assign(kKeptBlocks * kBlock * 2, kEmpty);
        } else {
            std::fill(slots_.begin(), slots_.end(), kEmpty);
        }
    }

    // The item's record, a new one with no values read when the item has
    // none yet. (Records stay where they are as more are added.)
    ItemValues& of(const cst_item* item) {
        if ((count_ + 1) * 2 > slots_.size()) grow();
        const size_t mask = slots_.size() - 1;
        for (size_t s = slot_of(item) & mask;; s = (s + 1) & mask) {
            if (slots_[s] == kEmpty) {
                slots_[s] = static_cast<uint32_t>(count_);
                return added(item);
            }
            ItemValues& known = at(slots_[s]);
            if (known.item == item) return known;
        }
    }

private:
    static constexpr uint32_t kEmpty = UINT32_MAX;
    static constexpr size_t kBlock = 256;
    static constexpr size_t kKeptBlocks = 4;

    static size_t slot_of(const cst_item* item) {
        return static_cast<size_t>((reinterpret_cast<uintptr_t>(item) * 0x9E3779B97F4A7C15ull) >> 32);
    }
    ItemValues& at(size_t index) { return blocks_[index / kBlock][index % kBlock]; }

    ItemValues& added(const cst_item* item) {
        if (count_ / kBlock >= blocks_.size()) blocks_.push_back(std::make_unique<ItemValues[]>(kBlock));
        ItemValues& known = at(count_++);
        known.item = item;
        known.value.fill(nullptr);
        known.numbered = 0;
        known.named_for = -1;
        return known;
    }

    // Twice the slots (a power of two), the records entered again.
    void grow() {
        slots_.assign(std::max<size_t>(slots_.size() * 2, 2 * kBlock), kEmpty);
        const size_t mask = slots_.size() - 1;
        for (size_t i = 0; i < count_; ++i) {
            size_t s = slot_of(at(i).item) & mask;
            while (slots_[s] != kEmpty) s = (s + 1) & mask;
            slots_[s] = static_cast<uint32_t>(i);
        }
    }

    std::vector<uint32_t> slots_;
    std::vector<std::unique_ptr<ItemValues[]>> blocks_;
    size_t count_ = 0;
};

// An utterance's feature functions for the features above, each none when
// the feature is the item's own, and the values read so far of its items.
struct Functions {
    cst_ffunction of[kFeatureCount];
    KnownValues values;
};

// The mark a labelled utterance carries, so that the functions found for it
// are known to be its own: another utterance may later lie at its address.
const char kLabelled[] = "_labelled";

Functions& functions_of(const cst_utterance* u) {
    // The functions found last, for the utterance marked with `stamp`.
    thread_local Functions found;
    thread_local const cst_utterance* found_for = nullptr;
    thread_local int stamp = 0;
    if (u == found_for && get_param_int(u->features, kLabelled, 0) == stamp) return found;
    for (int f = 0; f < kFeatureCount; ++f) {
        const cst_val* v = feat_val(u->ffunctions, kFeatureNames[f]);
        found.of[f] = v ? val_ffunc(v) : nullptr;
    }
    found.values.clear();
    found_for = u;
    stamp = stamp == INT_MAX ? 1 : stamp + 1;
    feat_set_int(u->features, kLabelled, stamp);
    return found;
}

// A value as a number, as val_int reads it; flite's counts are strings of
// one or two digits, read here without the library's general parse.
int number_of(const cst_val* v) {
    if (val_stringp(v)) {
        const char* text = val_string(v);
        const auto digit = [](char c) { return c >= '0' && c <= '9'; };
        if (digit(text[0]) && !text[1]) return text[0] - '0';
        if (digit(text[0]) && digit(text[1]) && !text[2]) return (text[0] - '0') * 10 + (text[1] - '0');
    }
    return val_int(v);
}

// A feature of an item as flite's lookup answers it: the utterance's
// function of that name, else the item's own feature, else "0", also for
// a path that finds no item.
class Features {
public:
    explicit Features(const cst_item* segment) : functions_(functions_of(item_utt(segment))) {}

    const cst_val* value(const cst_item* item, Feature f) const {
        return item ? value(values_of(item), item, f) : &val_string_0;
    }
    int i(const cst_item* item, Feature f) const {
        if (!item) return val_int(&val_string_0);
        ItemValues& known = values_of(item);
        const uint64_t bit = uint64_t(1) << f;
        if (!(known.numbered & bit)) {
            known.number[f] = number_of(value(known, item, f));
            known.numbered |= bit;
        }
        return known.number[f];
    }
    const char* str(const cst_item* item, Feature f) const { return val_string(value(item, f)); }
    // The item's name as a label writes a phone's, or "0" for none.
    const char* phone_name(const cst_item* item, bool english) const;

private:
    ItemValues& values_of(const cst_item* item) const {
        // A label asks several values of one item in a row.
        if (item == last_item_) return *last_values_;
        last_item_ = item;
        last_values_ = &functions_.values.of(item);
        return *last_values_;
    }
    const cst_val* value(ItemValues& known, const cst_item* item, Feature f) const {
        const cst_val*& v = known.value[f];
        if (v) return v;
        if (const cst_ffunction function = functions_.of[f]) {
            v = function(item);
        } else {
            v = item_feat(item, kFeatureNames[f]);
            if (!v) v = &val_string_0;
        }
        return v;
    }

    Functions& functions_;
    mutable const cst_item* last_item_ = nullptr;
    mutable ItemValues* last_values_ = nullptr;
};

const cst_item* prev(const cst_item* item) {
    return item ? item_prev(item) : nullptr;
}
const cst_item* next(const cst_item* item) {
    return item ? item_next(item) : nullptr;
}

// The five phone names, each kept to 7 characters: previous but one,
// previous, current, next and next but one.
struct Names {
    char name[5][8];
};

// Copies at most 7 characters and a terminator.
void copy_short(char (&to)[8], const char* from) {
    size_t n = strnlen(from, sizeof to - 1);
    memcpy(to, from, n);
    to[n] = '\0';
}

void copy_name(char (&to)[8], const char* from, bool english) {
    char name[8];
    copy_short(name, from);
    copy_short(to, english ? change_vowel(name) : name);
}

const char* Features::phone_name(const cst_item* item, bool english) const {
    if (!item) return "0";
    ItemValues& known = values_of(item);
    if (known.named_for != english) {
        copy_name(known.name, val_string(value(known, item, kName)), english);
        known.named_for = english;
    }
    return known.name;
}

Names read_names(const Features& f, const cst_item* s, bool english) {
    const cst_item* segments[5] = {prev(prev(s)), prev(s), s, next(s), next(next(s))};
    Names names;
    for (int i = 0; i < 5; ++i) {
        copy_short(names.name[i], f.phone_name(segments[i], english));
        // flite answers "0" for a missing neighbour.
        if (i != 2 && strcmp(names.name[i], "0") == 0) strcpy(names.name[i], "x");
    }
    return names;
}

bool is_pause(const cst_item* s) {
    return strcmp(item_feat_string(s, "name"), "pau") == 0;
}

// The phrase (an item of the Phrase relation's top) that holds a word,
// found for all words of the utterance when the first is asked and kept on
// each word.
const char kPhraseOfWord[] = "_phrase";

const cst_item* phrase_of(const cst_item* word) {
    if (!word) return nullptr;
    if (const cst_val* kept = item_feat(word, kPhraseOfWord)) return val_item(kept);
    for (cst_item* p = relation_head(utt_relation(item_utt(word), "Phrase")); p; p = item_next(p))
        for (cst_item* w = item_daughter(p); w; w = item_next(w)) item_set(w, kPhraseOfWord, item_val(p));
    const cst_val* kept = item_feat(word, kPhraseOfWord);
    return kept ? val_item(kept) : nullptr;
}

// The items a segment's label reads.
struct Place {
    const cst_item* segment;
    const cst_item* syllable;
    const cst_item* word;
    const cst_item* phrase;
};

// The item in relation `name` of an item, or none.
const cst_item* as(const cst_item* item, const char* name) {
    return item ? item_as(item, name) : nullptr;
}
const cst_item* parent(const cst_item* item) {
    return item ? item_parent(item) : nullptr;
}

// The segment's syllable and word as the paths "R:SylStructure.parent.R:
// Syllable" and "R:SylStructure.parent.parent.R:Word" find them, walked
// directly: flite's path lookup parses the path text on every call.
Place place_of(const cst_item* s) {
    if (!s) return {nullptr, nullptr, nullptr, nullptr};
    const cst_item* syllable = parent(as(s, "SylStructure"));
    const cst_item* word = as(parent(syllable), "Word");
    return {s, as(syllable, "Syllable"), word, phrase_of(word)};
}

// The end tone of the last syllable of the phrase's last word, kept on the
// phrase.
const char* end_tone(const Features& f, const Place& p) {
    if (!p.phrase) return "0";
    if (const cst_val* kept = item_feat(p.phrase, "_end_tone")) return val_string(kept);
    const cst_item* last_word = item_last_daughter(p.phrase);
    const cst_item* in_structure = last_word ? item_as(last_word, "SylStructure") : nullptr;
    const cst_item* syllable = in_structure ? item_last_daughter(in_structure) : nullptr;
    item_set_string(p.phrase, "_end_tone", f.str(syllable, kEndtone));
    return item_feat_string(p.phrase, "_end_tone");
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

PauseContext pause_context(const Features& f, const cst_item* s) {
    PauseContext c{place_of(item_prev(s)), place_of(item_next(s)), 0, 0, 0, 0};
    const Place& from = item_next(s) ? c.next : c.previous;
    c.sub = f.i(from.syllable, kSubPhrases);
    c.syls = f.i(from.phrase, kTotalSyls);
    c.words = f.i(from.phrase, kTotalWords);
    c.phrases = f.i(from.phrase, kTotalPhrases);
    return c;
}

int english_label(const cst_item* s, char* buffer, size_t size, char type) {
    const Features f(s);
    Names n = read_names(f, s, true);
    if (is_pause(s)) {
        PauseContext c = pause_context(f, s);
        return format_label(
            buffer, size,
            "%s^%s-%s+%s=%s/A:%d_%d/B:x-x@x-x&x-x|x/C:%d+%d/D:%s_%d/E:x+x@x+x&x+x#x+x/F:%s_%d/"
            "H:x=x@%d=%d|%s/J:%d-%d/T:utt%c",
            n.name[0], n.name[1], n.name[2], n.name[3], n.name[4], f.i(c.previous.syllable, kStress),
            f.i(c.previous.syllable, kAccented), f.i(c.next.syllable, kStress),
            f.i(c.next.syllable, kAccented), f.str(c.previous.word, kGpos),
            f.i(c.previous.word, kWordNumsyls), f.str(c.next.word, kGpos), f.i(c.next.word, kWordNumsyls),
            c.sub + 1, c.phrases - c.sub, end_tone(f, place_of(s)), c.words, c.phrases, type);
    }
    Place p = place_of(s);
    char vowel[8];
    copy_name(vowel, f.str(p.syllable, kSylVowel), true);
    int sub = f.i(p.syllable, kSubPhrases);
    int phrases = f.i(p.phrase, kTotalPhrases);
    int numsyls = f.i(p.word, kWordNumsyls);
    int pos_in_word = f.i(p.syllable, kPosInWord);
    return format_label(
        buffer, size,
        "%s^%s-%s+%s=%s/A:%d_%d/B:%d-%d@%d-%d&%d-%d|%s/C:%d+%d/D:%s_%d/E:%s+%d@%d+%d&%d+%d#%d+%d/"
        "F:%s_%d/H:%d=%d@%d=%d|%s/J:%d-%d/T:utt%c",
        n.name[0], n.name[1], n.name[2], n.name[3], n.name[4], f.i(prev(p.syllable), kStress),
        f.i(prev(p.syllable), kAccented), f.i(p.syllable, kStress), f.i(p.syllable, kAccented),
        pos_in_word + 1, numsyls - pos_in_word, f.i(p.syllable, kSylIn) + 1, f.i(p.syllable, kSylOut) + 1,
        vowel, f.i(next(p.syllable), kStress), f.i(next(p.syllable), kAccented), f.str(prev(p.word), kGpos),
        f.i(prev(p.word), kWordNumsyls), f.str(p.word, kGpos), numsyls, f.i(p.word, kPosInPhrase) + 1,
        f.i(p.word, kWordsOut), f.i(p.word, kContentWordsIn) + 1, f.i(p.word, kContentWordsOut) + 1,
        f.i(p.word, kDistanceToPContent), f.i(p.word, kDistanceToNContent), f.str(next(p.word), kGpos),
        f.i(next(p.word), kWordNumsyls), f.i(p.phrase, kNumSylsInPhrase), f.i(p.phrase, kNumWordsInPhrase),
        sub + 1, phrases - sub, end_tone(f, p), f.i(p.phrase, kTotalWords), phrases, type);
}

// The full template's values as printf arguments, in template order, after
// the five names: the pause form (18) and the segment form (48). The g2p
// label line prints the same values with its own separators.
#define PAUSE_VALUES(f, c, s)                                                                                \
    f.i(c.previous.syllable, kStress), f.i(c.previous.syllable, kAccented),                                  \
        f.i(c.previous.syllable, kSylNumphones), f.i(c.next.syllable, kStress),                              \
        f.i(c.next.syllable, kAccented), f.i(c.next.syllable, kSylNumphones), f.str(c.previous.word, kGpos), \
        f.i(c.previous.word, kWordNumsyls), f.str(c.next.word, kGpos), f.i(c.next.word, kWordNumsyls),       \
        f.i(c.previous.phrase, kNumSylsInPhrase), f.i(c.previous.phrase, kNumWordsInPhrase),                 \
        end_tone(f, place_of(s)), f.i(c.next.phrase, kNumSylsInPhrase),                                      \
        f.i(c.next.phrase, kNumWordsInPhrase), c.syls, c.words, c.phrases

// The counts of a segment's place that several values use.
struct Counts {
    int pos_in_syl;
    int syl_numphones;
    int pos_in_word;
    int word_numsyls;
    int sub;
    int phrases;
};

Counts counts_of(const Features& f, const Place& p) {
    return {f.i(item_as(p.segment, "SylStructure"), kPosInSyl),
            f.i(p.syllable, kSylNumphones),
            f.i(p.syllable, kPosInWord),
            f.i(p.word, kWordNumsyls),
            f.i(p.syllable, kSubPhrases),
            f.i(p.phrase, kTotalPhrases)};
}

#define SEGMENT_VALUES(f, p, k)                                                                            \
    k.pos_in_syl + 1, k.syl_numphones - k.pos_in_syl, f.i(prev(p.syllable), kStress),                      \
        f.i(prev(p.syllable), kAccented), f.i(prev(p.syllable), kSylNumphones), f.i(p.syllable, kStress),  \
        f.i(p.syllable, kAccented), k.syl_numphones, k.pos_in_word + 1, k.word_numsyls - k.pos_in_word,    \
        f.i(p.syllable, kSylIn) + 1, f.i(p.syllable, kSylOut) + 1, f.i(p.syllable, kSsylIn) + 1,           \
        f.i(p.syllable, kSsylOut) + 1, f.i(p.syllable, kAsylIn) + 1, f.i(p.syllable, kAsylOut) + 1,        \
        f.i(p.syllable, kDistanceToPStress), f.i(p.syllable, kDistanceToNStress),                          \
        f.i(p.syllable, kDistanceToPAccent), f.i(p.syllable, kDistanceToNAccent),                          \
        f.str(p.syllable, kSylVowel), f.i(next(p.syllable), kStress), f.i(next(p.syllable), kAccented),    \
        f.i(next(p.syllable), kSylNumphones), f.str(prev(p.word), kGpos), f.i(prev(p.word), kWordNumsyls), \
        f.str(p.word, kGpos), k.word_numsyls, f.i(p.word, kPosInPhrase) + 1, f.i(p.word, kWordsOut),       \
        f.i(p.word, kContentWordsIn) + 1, f.i(p.word, kContentWordsOut) + 1,                               \
        f.i(p.word, kDistanceToPContent), f.i(p.word, kDistanceToNContent), f.str(next(p.word), kGpos),    \
        f.i(next(p.word), kWordNumsyls), f.i(prev(p.phrase), kNumSylsInPhrase),                            \
        f.i(prev(p.phrase), kNumWordsInPhrase), f.i(p.phrase, kNumSylsInPhrase),                           \
        f.i(p.phrase, kNumWordsInPhrase), k.sub + 1, k.phrases - k.sub, end_tone(f, p),                    \
        f.i(next(p.phrase), kNumSylsInPhrase), f.i(next(p.phrase), kNumWordsInPhrase),                     \
        f.i(p.phrase, kTotalSyls), f.i(p.phrase, kTotalWords), k.phrases

// The place of the segment's word among the words of its token, from 0.
int pos_in_token(const cst_item* s) {
    const cst_item* word = path_to_item(s, "R:SylStructure.parent.parent.R:Token");
    int n = 0;
    for (const cst_item* w = word ? item_prev(word) : nullptr; w; w = item_prev(w)) ++n;
    return n;
}

int full_label(const cst_item* s, char* buffer, size_t size) {
    const Features f(s);
    Names n = read_names(f, s, false);
    if (is_pause(s)) {
        PauseContext c = pause_context(f, s);
        return format_label(
            buffer, size,
            "%s^%s-%s+%s=%s@x_x/A:%d_%d_%d/B:x-x-x@x-x&x-x#x-x$x-x!x-x;x-x|x/C:%d+%d+%d/D:%s_%d/"
            "E:x+x@x+x&x+x#x+x/F:%s_%d/G:%d_%d/H:x=x@x=x|%s/I:%d=%d/J:%d+%d-%d",
            n.name[0], n.name[1], n.name[2], n.name[3], n.name[4], PAUSE_VALUES(f, c, s));
    }
    Place p = place_of(s);
    Counts k = counts_of(f, p);
    return format_label(
        buffer, size,
        "%s^%s-%s+%s=%s@%d_%d/A:%d_%d_%d/B:%d-%d-%d@%d-%d&%d-%d#%d-%d$%d-%d!%d-%d;%d-%d|%s/C:%d+%d+%d/"
        "D:%s_%d/E:%s+%d@%d+%d&%d+%d#%d+%d/F:%s_%d/G:%d_%d/H:%d=%d@%d=%d|%s/I:%d=%d/J:%d+%d-%d",
        n.name[0], n.name[1], n.name[2], n.name[3], n.name[4], SEGMENT_VALUES(f, p, k));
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
    const Features f(s);
    Names n = read_names(f, s, false);
    if (is_pause(s)) {
        PauseContext c = pause_context(f, s);
        return format_label(
            buffer, kept,
            "%s %s %s %s %s x x %d %d %d x x x x x x x x x x x x x x x x %d %d %d %s %d x x x x x x x x "
            "%s %d %d %d x x x x %s %d %d %d %d %d x x x",
            n.name[0], n.name[1], n.name[2], n.name[3], n.name[4], PAUSE_VALUES(f, c, s));
    }
    Place p = place_of(s);
    Counts k = counts_of(f, p);
    const cst_item* token = path_to_item(s, "R:SylStructure.parent.parent.R:Token.parent");
    char name[80];
    char punc[80];
    format_label(name, sizeof name, "%s", f.str(token, kName));
    format_label(punc, sizeof punc, "%s", f.str(token, kPunc));
    return format_label(
        buffer, kept,
        "%s %s %s %s %s %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %s %d %d %d %s %d %s "
        "%d %d %d %d %d %d %d %s %d %d %d %d %d %d %d %s %d %d %d %d %d %s %s %d",
        n.name[0], n.name[1], n.name[2], n.name[3], n.name[4], SEGMENT_VALUES(f, p, k), name, punc,
        pos_in_token(s));
}

}  // namespace eurofront
