// The grapheme-to-phoneme interface: one result text per combination of the
// words' transcripts, as phone strings, word lists or label lines.
#include <stdio.h>
#include <string.h>

#include "ContextLabel.h"
#include "Synthesis.h"

namespace {

// A result text. It starts small and grows by a fifth at a time, like the
// texts the packs' tools expect to free with flite's allocator.
struct Text {
    char* data;
    int size;
    int length;
};

Text new_text(int size) {
    Text t{cst_alloc(char, size), size, 0};
    t.data[0] = '\0';
    return t;
}

void append(Text& t, const char* piece) {
    int n = static_cast<int>(strlen(piece));
    if (t.length + n + 1 > t.size) {
        while (t.length + n + 1 > t.size) t.size = t.size * 6 / 5 > t.size ? t.size * 6 / 5 : t.size + 1;
        t.data = cst_realloc(t.data, char, t.size);
    }
    memcpy(t.data + t.length, piece, n + 1);
    t.length += n;
}

constexpr int kTextStart = 64;
constexpr int kLabelTextStart = 1024;

char* format_words(cst_utterance* u) {
    Text t = new_text(kTextStart);
    for (cst_item* w = relation_head(utt_relation(u, "Word")); w; w = item_next(w)) {
        append(t, item_feat_string(w, "name"));
        append(t, " ");
    }
    return t.data;
}

char* format_phones(cst_utterance* u, int flags) {
    Text t = new_text(kTextStart);
    for (cst_item* w = relation_head(utt_relation(u, "SylStructure")); w; w = item_next(w)) {
        if (flags & EU_G2P_WORD_MARK) append(t, "#");
        for (cst_item* syl = item_daughter(w); syl; syl = item_next(syl)) {
            if (flags & EU_G2P_SYLLABLE_MARK) append(t, "|");
            for (cst_item* seg = item_daughter(syl); seg; seg = item_next(seg)) {
                char name[5];
                snprintf(name, sizeof name, "%s", item_feat_string(seg, "name"));
                if (strcmp(name, "pau") == 0 || strcmp(name, "gs") == 0) continue;
                append(t, name);
                if ((flags & EU_G2P_STRESS_MARK) && strcmp(name, ffeature_string(syl, "syl_vowel")) == 0)
                    append(t, ffeature_string(syl, "stress"));
                if (flags & EU_G2P_PHONE_MARK) append(t, " ");
            }
        }
    }
    return t.data;
}

char* format_label_lines(cst_utterance* u) {
    Text t = new_text(kLabelTextStart);
    for (cst_item* s = relation_head(utt_relation(u, "Segment")); s; s = item_next(s)) {
        char line[eurofront::kLabelLineSize];
        eurofront::write_label_line(s, line, sizeof line);
        if (s != relation_head(utt_relation(u, "Segment"))) append(t, "\n");
        append(t, line);
    }
    return t.data;
}

char* format(cst_utterance* u, int flags) {
    if (flags & EU_G2P_LABELS) return format_label_lines(u);
    if (flags & EU_G2P_WORDS) return format_words(u);
    return format_phones(u, flags);
}

const char* feature_or_empty(const cst_item* item, const char* name) {
    return item && item_feat_present(item, name) ? item_feat_string(item, name) : "";
}

// The phrase dump of the debug flag: each word with its token, part of
// speech and phones; "^" marks a further word of the token before it.
void print_phrases(cst_utterance* u) {
    const cst_item* previous_token = nullptr;
    for (cst_item* p = relation_head(utt_relation(u, "Phrase")); p; p = item_next(p)) {
        fprintf(stderr, "Phrase %s\n", feature_or_empty(p, "name"));
        for (cst_item* w = item_daughter(p); w; w = item_next(w)) {
            const cst_item* token = item_parent(item_as(w, "Token"));
            bool same_token = token && token == previous_token;
            previous_token = token;
            Text phones = new_text(kTextStart);
            cst_item* in_structure = item_as(w, "SylStructure");
            for (cst_item* syl = item_daughter(in_structure); syl; syl = item_next(syl)) {
                for (cst_item* seg = item_daughter(syl); seg; seg = item_next(seg)) {
                    if (phones.length) append(phones, " ");
                    append(phones, item_feat_string(seg, "name"));
                }
            }
            fprintf(stderr, " %s|%s|%s\t\t%s\t\t%s  (%s)\n",
                    same_token ? "" : feature_or_empty(token, "prepunctuation"),
                    same_token ? "^" : feature_or_empty(token, "name"),
                    same_token ? "" : feature_or_empty(token, "punc"), feature_or_empty(in_structure, "name"),
                    item_feat_present(w, "pos") ? item_feat_string(w, "pos") : "-", phones.data);
            cst_free(phones.data);
        }
    }
}

}  // namespace

extern "C" {

int g2p(cst_voice* voice, const char* text, char*** results, int* count, int flags) {
    return flite_g2p(voice, text, results, count, flags);
}

int flite_g2p(cst_voice* voice, const char* text, char*** results, int* count, int flags) {
    char** set = cst_alloc(char*, EU_G2P_MAX_RESULTS);
    memset(set, 0, sizeof(char*) * EU_G2P_MAX_RESULTS);
    *results = set;
    int n = 0;
    cst_utterance* u = eurofront::flite_synth_text(text, voice, nullptr);
    while (u && n < EU_G2P_MAX_RESULTS) {
        set[n++] = format(u, flags);
        if (flags & EU_G2P_DEBUG) print_phrases(u);
        cst_utterance* next = eurofront::flite_synth_text(text, voice, u);
        delete_utterance(u);
        u = next;
    }
    delete_utterance(u);
    *count = n;
    return 0;
}

void free_g2p_results(char** results) {
    free_flite_g2p_results(results);
}

void free_flite_g2p_results(char** results) {
    if (!results) return;
    for (int i = 0; i < EU_G2P_MAX_RESULTS; ++i) cst_free(results[i]);
    cst_free(results);
}

void print_flite_utterance(FILE* stream, cst_utterance* u, int flags) {
    char* text = format(u, flags);
    fputs(text, stream);
    cst_free(text);
    if (flags & EU_G2P_DEBUG) print_phrases(u);
}

void set_ext_options(cst_voice* voice, const char* const* const* options) {
    for (int i = 0; options && options[i]; ++i) {
        // The feature set keeps the names it is given: give it its own copy.
        const char* name = feat_own_string(voice->features, options[i][0]);
        feat_set_string(voice->features, name, options[i][1]);
        cst_errmsg("Option name: %s, value: %s.\n", options[i][0], options[i][1]);
    }
}
}
